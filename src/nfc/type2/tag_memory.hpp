// The one reader of a Type 2 tag's memory over PC/SC: READ BINARY of the
// storage-card commands (FF B0 P1 P2 Le), as each reader answers it. The
// write's container read and read-back and the tag read all go through it.
//
// Readers differ:
//  - most give the pages Le asks for (16 bytes: four pages);
//  - some give one page whatever Le says (Identiv uTrust 3700 F / 4701 F:
//    "will always return the entire block content", 4 bytes on Ultralight);
//  - some want Le to be the page size and refuse other lengths (67 00,
//    6C XX, 6A 81 or 6A 86): their guides give 04 as the Ultralight read size.
// So a read asks for 16 bytes first and takes any whole number of pages that
// comes back; a read refused for its length is asked again once with Le 04
// (or the XX of 6C XX, when that is a whole number of pages up to 16), and
// that length is kept for the rest of the card cycle.
#pragma once

#include "nfc/type2/capability_container.hpp"
#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nfc {

// The outcome of one read: whole pages, a failed exchange, or the tag's
// refusal (the answer of the read that was refused).
struct MemoryRead {
    Bytes data;                    // 4, 8, 12 or 16 bytes, never more than asked for
    std::optional<Error> failure;  // the exchange failed (PC/SC error)
    std::optional<Bytes> refusal;  // the answer of a refused read
};

// The outcome of the container read.
struct ContainerRead {
    std::optional<CapabilityContainer> container;  // none: refused, or not E1
    std::optional<Error> failure;                  // the exchange failed
    std::optional<Bytes> refusal;                  // the answer of a refused read
    // The pages after page 3 that the same answer brought (up to three), as
    // far as the container's data area reaches.
    Bytes following;
};

// Why the container read leaves nothing to read or write as a Type 2 tag;
// none when it gave a container. A failed exchange is its PC/SC error. A card
// of a name we do not know is a Type 2 tag only when page 3 says so: else it
// is "unsupported card: NAME". A card of a Type 2 name whose page 3 is
// refused gets the route's text (`refused`: 寫入失敗: / read failed: page 3
// answered XX YY); whose page 3 does not start with E1 (00 00 00 00 as an
// Ultralight or Ultralight C leaves the factory) is "unsupported card: NAME
// without an NFC format". Such a tag is not formatted here: page 3 is
// one-time programmable, and the card name 00 03 covers chips of different
// sizes, so a container written on a guess could shrink the tag for good.
using PageRefusalText = std::string (*)(std::size_t page, std::span<const std::uint8_t> answer);
std::optional<Error> containerProblem(ContainerRead& read, const CardKind& kind, PageRefusalText refused);

class TagMemory {
public:
    explicit TagMemory(CardLink& card) : card_(card) {}

    // READ BINARY of page 3. A container that reads sets the last page.
    ContainerRead readContainer();
    // Sets the last page reads may start at (the data area's, from the
    // container or as assumed for a tag without one).
    void setLastPage(std::uint16_t page) { lastPage_ = page; }

    // One read from `page` of at most `wanted` bytes (4 to 16, whole pages):
    // Le is `wanted` or the card cycle's shorter length. Each exchange is
    // traced (decimal list, "Transmit:", c-apdu, r-apdu); a retry is an
    // exchange of its own. `page` must not lie beyond the last page: an
    // ACR122U stops answering when asked for a page that does not exist.
    MemoryRead read(std::uint16_t page, std::size_t wanted);

    // The length reads ask for in this card cycle (16 until a reader refuses it).
    std::size_t readLength() const { return length_; }

private:
    CardLink& card_;
    std::size_t length_ = 16;
    std::optional<std::uint16_t> lastPage_;
};

}  // namespace nfc
