// Which bits make a Type 2 tag read-only, page by page: the capability
// container's write access, the static lock bytes of page 2, and the dynamic
// lock bits of the memory past the first 64 bytes, where the tag's Lock
// Control TLV puts them or, without one, where an NTAG213/215/216 keeps them.
// Every one of these bits can only be set, never cleared (the lock bytes and
// the container page are one-time programmable), so each page is written as
// read with the bits added, and only when some are missing: a tag locked part
// way is finished by a second run, and a locked tag is not written at all.
#pragma once

#include "nfc/ndef/tlv_walk.hpp"
#include "nfc/ndef/write_layout.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nfc {

// The bits one page must hold: `set` byte by byte; `clear` the bits written
// as 0 whatever the page reads (reserved bits the chip wants written so, and
// reads otherwise).
struct PageBits {
    std::uint16_t page = 0;
    Page set{};
    Page clear{};
    friend bool operator==(const PageBits&, const PageBits&) = default;
};

// Whether `bytes` (a page as read) holds every bit of `set`.
bool holdsBits(std::span<const std::uint8_t, kPageBytes> bytes, const Page& set);
// The page to write: `bytes` as read with the bits added.
Page withBits(std::span<const std::uint8_t, kPageBytes> bytes, const PageBits& bits);

// The capability container's write access (the low nibble of page 3's byte 3)
// to F: no write access. Phones look at it first, so it goes first.
PageBits containerBits();
// The static lock bytes (bytes 2 and 3 of page 2): pages 3 to 15, and the
// block-locking bits that freeze them.
PageBits staticLockBits();

// The pages of the dynamic lock bits, in page order, and why none are written
// when the tag has some that cannot be found: `notWritten` is the console
// line then. Both empty for a tag whose data area ends within the first 64
// bytes, which the static lock bytes cover alone.
struct DynamicLocks {
    std::vector<PageBits> pages;
    std::string_view notWritten;
};

// From the Lock Control TLVs of the data area (`locks`, as the TLV walk found
// them), else for an NTAG213/215/216, known by the card name of the
// Ultralight family (`cardName`) and its container's size byte (the data
// area of `area` bytes is 8 times it), or an Ultralight C by its own card
// name and its 144 bytes. Lock bits a TLV puts before the end of
// the data area are never set: they would lock away the data itself, or the
// UID and container pages.
DynamicLocks planDynamicLocks(std::span<const LockBits> locks, std::size_t area, std::string_view cardName);

}  // namespace nfc
