// An NFC Forum Type 4 tag (NTAG 424 DNA, DESFire with the NDEF application,
// ST25TA, ...): its NDEF application's capability container (E1 03) and NDEF
// file, reached with the ISO 7816-4 commands of type4_files.hpp. The NDEF
// file holds NLEN (the message's length, two bytes, most significant first)
// and the message.
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/card_link.hpp"
#include "nfc/ndef_tag.hpp"
#include "nfc/type4/type4_container.hpp"
#include "nfc/type4/type4_files.hpp"

#include <array>
#include <optional>

namespace nfc {

class Type4Tag final : public NdefTag {
public:
    Type4Tag(CardLink& card, CardKind kind) : card_(card), kind_(std::move(kind)), files_(card) {}

    // The application is selected under version 2.0's name, and under version
    // 1.0's only when that one is not found (6A 82); the files are then
    // selected as that version does (type4_files.hpp). Refused: both
    // application SELECTs answered 6A 82 ("unsupported card: NAME without an
    // NDEF application"), a major mapping version other than the
    // application's (2, or 1 under version 1.0's name), a container without
    // its NDEF File Control TLV. The NDEF file itself is selected by the
    // first step that reads or writes it, after the write's refusals.
    std::string_view type() const override { return "type4"; }
    std::optional<Error> open(TagAccess access) override;
    // The NDEF file less NLEN, within the offsets a command reaches.
    std::size_t capacity() const override;
    // The NDEF file's write access condition is 00.
    bool writable() const override { return container_->ndefFile->writeAccess == 0x00; }
    // NLEN, then the message in chunks of min(MLe, 255) bytes.
    MessageRead readMessage() override;

    // The message alone goes into the file, after NLEN.
    Placement place(std::span<const std::uint8_t> message) override;
    Claim claim() override { return {}; }
    // NLEN 00 00, after the NDEF file's SELECT.
    std::optional<Error> writeEmptyLength() override;
    // The message from offset 2, in updates of min(MLc, 255) bytes.
    std::optional<Error> writeBody() override;
    // The message read back and compared: a chunk answered 90 00 but not
    // stored is caught before NLEN announces it.
    ReadBack readBackBody() override;
    std::optional<Error> writeLength() override;
    ReadBack readBackLength() override;
    void restoreEmptyLength() override;
    // A Type 4 tag takes no closing command: "Done".
    void finishWrite() override { card_.print("Done"); }

    // The NDEF file's write access condition in the container file (byte 0E
    // of E1 03) to FF, no write access: SELECT of E1 03, UPDATE BINARY of
    // that one byte, READ BINARY of it back. Nothing is sent when it is FF
    // already. Most tags keep their container read-only: any answer to the
    // UPDATE but 90 00 is "tag cannot be made read-only".
    std::optional<Error> makeReadOnly() override;

private:
    std::optional<Error> selectNdefFile();
    std::optional<Error> updateNlen(std::span<const std::uint8_t> nlen);
    Error errorOf(std::uint16_t file, CardAnswer& answer) const;
    Error refusedFile(std::uint16_t file, const Bytes& answer) const;
    std::uint16_t ndefFile() const { return container_->ndefFile->file; }

    CardLink& card_;
    CardKind kind_;
    Type4Files files_;
    TagAccess access_ = TagAccess::Read;
    std::optional<Type4Container> container_;  // with its NDEF file, once opened
    Bytes message_;                            // the message being written
    std::array<std::uint8_t, 2> nlen_{};       // and its NLEN
};

}  // namespace nfc
