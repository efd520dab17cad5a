// Where the write puts the NDEF message TLV in a Type 2 tag's data area, and
// in which order its pages go, so that a tag lifted at any moment reads as
// the old message, an empty one or the new one.
//
// The tag's own layout stays: the TLVs before the start (Lock Control, Memory
// Control, proprietary, and the NULL TLVs before an NDEF TLV) are kept, the
// bytes the control TLVs set apart are never changed, and the message TLV,
// then the terminator when room is left, run on from the start over
// everything else. NULL TLVs
// move the message TLV on until its length field (1 byte, or FF hi lo from a
// message of 255 bytes) lies within one page, so that one page write turns
// the empty length into the real one.
#pragma once

#include "nfc/ndef/tlv_walk.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nfc {

// A Type 2 tag's memory is read and written in pages of four bytes; its data
// area starts at page 4, after the UID, the lock bytes and the capability
// container.
inline constexpr std::size_t kPageBytes = 4;
inline constexpr std::uint16_t kFirstDataPage = 4;
using Page = std::array<std::uint8_t, kPageBytes>;

// One page write: the tag page and its four bytes.
struct PageWrite {
    std::uint16_t page = 0;
    Page bytes{};
    friend bool operator==(const PageWrite&, const PageWrite&) = default;
};

struct WritePlan {
    // More data area bytes than `known` holds are needed first (the current
    // bytes of a page the write keeps some of); 0 when planned.
    std::size_t need = 0;
    // The NDEF TLV (T, L, V; the terminator follows only when the room has a
    // byte left), and the room the tag has for it from the start (the data area less the bytes before the start, those
    // the control TLVs set apart and the NULL TLVs the length field needs).
    std::size_t tlvSize = 0;
    std::size_t room = 0;
    bool fits = false;

    // In this order: the pages that make the tag read as an empty message
    // (the length field's page with the empty length, FF 00 00 in the three-
    // byte form; first, when the start moves the TLV into the next page, the
    // old start's page with an empty message, or a terminator, in place), the
    // rest of the message, then `commit`: the length field's page with the
    // real length. `empty` is that page with the empty length.
    std::vector<PageWrite> first;
    std::vector<PageWrite> body;
    PageWrite empty;
    PageWrite commit;
    // The pages written before the commit but `empty`, in page order, as they
    // stand once written: what the read-back compares.
    std::vector<PageWrite> check;
};

// Plans the write of `message` (an NDEF message) from data area offset
// `start`, the walk's stop (tlv_walk.hpp), with `reserved` the ranges the
// control TLVs before it set apart. `known` holds the data area bytes read so
// far from page 4 on, whole pages, at least up to `start`. `areaSize`: the
// data area's size.
WritePlan planWrite(std::span<const std::uint8_t> message, std::size_t start, std::span<const ReservedBytes> reserved,
                    std::span<const std::uint8_t> known, std::size_t areaSize);

}  // namespace nfc
