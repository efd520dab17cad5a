// A MIFARE Classic card (1K, 4K, and MIFARE Plus 2K / 4K in security level
// 1) that carries the NFC Forum's format: the directories name the NDEF
// sectors (classic_sectors.hpp), whose data blocks hold the TLVs as a Type 2
// tag's data area does: 03, the length (one byte, or FF and two bytes), the
// message, FE where a byte is left for it. Cards are never formatted here:
// that changes their keys, which is the owner's business. Sector trailers and
// the directories are never written.
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/card_link.hpp"
#include "nfc/classic/classic_sectors.hpp"
#include "nfc/ndef_tag.hpp"

#include <optional>
#include <vector>

namespace nfc {

class ClassicTag final : public NdefTag {
public:
    ClassicTag(CardLink& card, CardKind kind) : card_(card), kind_(std::move(kind)), sectors_(card) {}

    // The directories (findNdefArea) and the "Tag data area: N bytes" line.
    std::string_view type() const override { return "classic"; }
    std::optional<Error> open(TagAccess access) override;
    std::size_t capacity() const override { return area_->bytes(); }
    // The directories say nothing of writing: each sector's trailer does, in
    // claim() for a write. What the NDEF sectors read so far say: false once
    // one of them denies key A the write (its GPB's write bits or its access
    // bits).
    bool writable() const override { return !writeDenied_; }
    // The NDEF sectors' blocks as far as the NDEF message reaches, each
    // sector's trailer before its first block (its General Purpose Byte must
    // give mapping version 1.x and read access).
    MessageRead readMessage() override;

    // The message TLV, and the terminator where a byte is left for it.
    Placement place(std::span<const std::uint8_t> message) override;
    // Every sector the message reaches must be of the mapping's version 1 and
    // let key A write, before the first block is written; a sector whose GPB
    // denies read access is no place for a message either: nothing could
    // read it.
    Claim claim() override;
    // The first block with the TLV length of an empty message.
    std::optional<Error> writeEmptyLength() override;
    std::optional<Error> writeBody() override;
    ReadBack readBackBody() override;
    // The first block with the real length.
    std::optional<Error> writeLength() override;
    ReadBack readBackLength() override;
    void restoreEmptyLength() override;
    // The closing command.
    void finishWrite() override { card_.closeWrite(); }

    // Refused ("tag cannot be made read-only") without a command: read-only
    // NDEF sectors take new sector trailers, whose keys and access bits are
    // the owner's business, as they are when the card is formatted.
    std::optional<Error> makeReadOnly() override;
    bool lockable() const override { return false; }

private:
    RefusalText refusal() const;
    std::optional<Error> enterNdefSector(std::uint8_t block);
    std::optional<Error> readNdefTrailer(std::uint8_t block, Block& trailer);
    std::optional<Error> writeBlock(std::uint8_t block, const Block& data);
    ReadBack readBack(std::span<const std::uint8_t> blocks, std::span<const Block> images);
    // One more block of the NDEF sectors, after the `have` bytes already read.
    std::optional<Error> readOn(Bytes& have);
    std::span<const std::uint8_t> blocks() const { return {area_->blocks.data(), images_.size()}; }

    CardLink& card_;
    CardKind kind_;
    SectorAccess sectors_;
    TagAccess access_ = TagAccess::Read;
    std::optional<NdefArea> area_;
    std::vector<Block> images_;  // the blocks the message is written as
    Block emptyFirst_{};         // the first of them with the empty length
    bool writeDenied_ = false;   // a trailer read says key A may not write its sector
};

}  // namespace nfc
