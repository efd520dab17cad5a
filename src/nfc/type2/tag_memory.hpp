// The one reader and writer of a Type 2 tag's memory over PC/SC: READ BINARY
// and UPDATE BINARY of the storage-card commands (FF B0 P1 P2 Le, FF D6 P1 P2
// 04 and a page), as each reader answers them. The container read, the data
// area's reads, the write's pages and their read-back all go through it.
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

#include "nfc/card_link.hpp"
#include "nfc/ndef/write_layout.hpp"
#include "nfc/type2/capability_container.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nfc {

// The outcome of the container read.
struct ContainerRead {
    CardAnswer answer;                             // the read of page 3 as it came
    std::optional<CapabilityContainer> container;  // none: failed, refused, or not E1
    // The pages after page 3 that the same answer brought (up to three), as
    // far as the container's data area reaches.
    Bytes following;
};

class TagMemory {
public:
    // The most one READ BINARY gives: four pages.
    static constexpr std::size_t kMostReadBytes = 4 * kPageBytes;

    explicit TagMemory(CardLink& card) : card_(card) {}

    // READ BINARY of page 3. A container that reads sets the last page.
    ContainerRead readContainer();
    // Sets the last page reads may start at (the data area's, from the
    // container or as assumed for a tag without one).
    void setLastPage(std::uint16_t page) { lastPage_ = page; }
    // Lets reads start at `page` as well: a page past the data area that the
    // tag is known to have (its lock and configuration pages).
    void allowPage(std::uint16_t page) {
        if (lastPage_ && page > *lastPage_) lastPage_ = page;
    }

    // One read from `page` of at most `wanted` bytes (4 to 16, whole pages):
    // Le is `wanted` or the card cycle's shorter length. The data is 4, 8, 12
    // or 16 bytes, never more than asked for; an answer that holds no whole
    // page is a refusal. Each exchange is traced (decimal list, "Transmit:",
    // c-apdu, r-apdu); a retry is an exchange of its own. `page` must not lie
    // beyond the last page: an ACR122U stops answering when asked for a page
    // that does not exist.
    CardAnswer read(std::uint16_t page, std::size_t wanted);
    // UPDATE BINARY of one page; traced as a read is.
    CardAnswer write(const PageWrite& write);

    // The length reads ask for in this card cycle (16 until a reader refuses it).
    std::size_t readLength() const { return length_; }

private:
    CardLink& card_;
    std::size_t length_ = kMostReadBytes;
    std::optional<std::uint16_t> lastPage_;
};

}  // namespace nfc
