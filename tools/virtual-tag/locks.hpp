// What a Type 2 kind's WRITE does to its pages under the chip's write
// protection (the kind's Locks, layout.hpp): the static and dynamic lock bytes
// take bits by OR, some of them frozen by block-locking bits; page 3 (the
// capability container on NTAG21x, the OTP page on MF0ICU1 and MF0ICU2)
// takes bits by OR too; pages 0 and 1 and the pages a lock in effect covers
// are NAKed. Locks that take effect at the next activation are read from the
// pages as they were at the last one. Pure functions: vtag::Tag keeps the
// pages and calls them under its lock.
#pragma once

#include "virtual-tag/layout.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace vtag {

// Whether the chip NAKs a WRITE of page `index` (below `memory.size()`):
// pages 0 and 1 (UID, written in production), and the pages that lock bits
// or CFGLCK in effect make read-only. `activated` holds the pages as they
// were at the last activation.
bool pageLocked(const Locks& locks, std::span<const Page> memory, std::span<const Page> activated, std::size_t index);

// The page a WRITE of `data` to page `index` leaves, or nullopt when the
// chip NAKs it (pageLocked).
std::optional<Page> pageAfterWrite(const Locks& locks, std::span<const Page> memory, std::span<const Page> activated,
                                   std::size_t index, const Page& data);

}  // namespace vtag
