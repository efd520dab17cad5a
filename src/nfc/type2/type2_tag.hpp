// An NFC Forum Type 2 tag (MIFARE Ultralight, NTAG, ...): the capability
// container on page 3 and the data area from page 4, read and written
// through the tag memory (tag_memory.hpp), the message TLV placed in the tag's
// own layout (write_layout.hpp).
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/card_link.hpp"
#include "nfc/ndef/write_layout.hpp"
#include "nfc/ndef_tag.hpp"
#include "nfc/type2/capability_container.hpp"
#include "nfc/type2/lock_plan.hpp"
#include "nfc/type2/tag_memory.hpp"

#include <optional>

namespace nfc {

class Type2Tag final : public NdefTag {
public:
    Type2Tag(CardLink& card, CardKind kind) : card_(card), kind_(std::move(kind)), memory_(card) {}

    // The container read. Without a container nothing but page 3 is read: a
    // failed exchange is its PC/SC error; a card of a name we do not know is
    // a Type 2 tag only when page 3 says so, else it is "unsupported card:
    // NAME"; a card of a Type 2 name whose page 3 is refused gets the route's
    // text (寫入失敗: / read failed: page 3 answered XX YY); one whose page 3
    // does not start with E1 (00 00 00 00 as an Ultralight or Ultralight C
    // leaves the factory) is "unsupported card: NAME without an NFC format".
    // Such a tag is not formatted here: page 3 is one-time programmable, and
    // the card name 00 03 covers chips of different sizes, so a container
    // written on a guess could shrink the tag for good. The write refuses a
    // major mapping version other than 1.
    std::string_view type() const override { return "type2"; }
    std::optional<Error> open(TagAccess access) override;
    std::size_t capacity() const override { return container_->area; }
    // The access byte's write access (its low nibble) is 0.
    bool writable() const override { return container_->writeAccess == 0; }
    // The data area from page 4 as far as the NDEF message reaches; a read
    // asks for no more than the data area still holds (a multiple of 8
    // bytes), so that nothing past it is read.
    MessageRead readMessage() override;
    // From the data area bytes the container read brought.
    MessageRead readMessageAfterOpen() override;

    // The data area is read on from what the container read brought until
    // the TLV walk reaches the first TLV that is not NULL (or the end of the
    // data area), then while the plan needs the bytes of a page it keeps some
    // of. A message is never started among NULL TLVs before what follows them
    // is known: a Lock or Memory Control TLV after the padding sets bytes
    // apart that the message must run over, not through. It needs its TLV;
    // the room is the data area after what the write keeps.
    Placement place(std::span<const std::uint8_t> message) override;
    Claim claim() override { return {}; }
    // The length field's page with the empty length (after the old start's
    // page, when the message moves into the next one).
    std::optional<Error> writeEmptyLength() override;
    std::optional<Error> writeBody() override;
    // Pages are read back four to an answer, or as the reader gives them;
    // every page is compared, so a page answered 90 00 but not stored is
    // caught.
    ReadBack readBackBody() override;
    // The length field's page with the real length.
    std::optional<Error> writeLength() override;
    ReadBack readBackLength() override;
    void restoreEmptyLength() override;
    // The closing command.
    void finishWrite() override { card_.closeWrite(); }

    // The data area's TLVs are walked up to the message first (reads only):
    // its Lock Control TLVs say where the dynamic lock bits are
    // (lock_plan.hpp). Then, in this order, each page read (page 3 as open()
    // read it), written as read with the bits added only when some are
    // missing, and read back: page 3's write access to F, page 2's static
    // lock bytes, the dynamic lock bits' pages (with an NTAG21x's CFGLCK). A
    // tag whose dynamic lock bits cannot be found gets the first two and a
    // console line that says why. A refused write is the write's refusal
    // (寫入失敗: page P answered XX YY), a page that lacks a bit after its
    // write 寫入失敗: page P reads back XX XX XX XX.
    std::optional<Error> makeReadOnly() override;

private:
    // One more read of the data area, after the `have` bytes already read.
    std::optional<Error> readOn(Bytes& have);
    std::optional<Error> writePage(const PageWrite& write);
    ReadBack readBack(std::span<const PageWrite> writes);
    ReadBack readBackRun(std::uint16_t first, std::span<const Page> pages);
    std::string refusal(std::size_t page, std::span<const std::uint8_t> answer) const;
    std::optional<Error> readPage(std::uint16_t page, Page& bytes);
    std::optional<Error> setBits(const PageBits& bits, const std::optional<Page>& known);

    CardLink& card_;
    CardKind kind_;
    TagMemory memory_;
    TagAccess access_ = TagAccess::Read;
    std::optional<CapabilityContainer> container_;
    Page containerPage_{};  // page 3 as open() read it
    Bytes following_;       // the data area bytes the container read brought
    WritePlan plan_;
};

}  // namespace nfc
