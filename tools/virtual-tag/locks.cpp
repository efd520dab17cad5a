#include "virtual-tag/locks.hpp"

#include <cstdint>

namespace vtag {
namespace {

// The page the capability container or the OTP bytes live in: every Type 2
// kind ORs a WRITE into it ("The bytes of the WRITE command and the current
// contents of the OTP bytes are bit-wise OR-ed and the result forms the new
// content of the OTP bytes", MF0ICU2 datasheet 7.5.4; the MF0ICU1's OTP bytes
// and the NTAG21x's capability container alike).
constexpr std::size_t kOneTimePage = 3;

bool present(const LockBytes& bytes) { return bytes.count != 0; }

// The lock word as the pages hold it: byte k of the lock bytes is bits 8k to 8k + 7.
std::uint32_t wordOf(const LockBytes& bytes, std::span<const Page> pages) {
    std::uint32_t word = 0;
    const Page& page = pages[bytes.page];
    for (std::size_t k = 0; k < bytes.count; ++k) word |= std::uint32_t{page[bytes.offset + k]} << (8 * k);
    return word;
}

// The word whose locks are in effect: the current one, or the one of the last
// activation for bytes that take effect only then.
std::uint32_t effectiveWord(const LockBytes& bytes, std::span<const Page> memory, std::span<const Page> activated) {
    return wordOf(bytes, bytes.nextActivation ? activated : memory);
}

bool locksPage(const LockBytes& bytes, std::uint32_t word, std::size_t index) {
    for (const LockBit& lock : bytes.locks) {
        if ((word >> lock.bit & 1U) != 0 && lock.first <= index && index <= lock.last) return true;
    }
    return false;
}

// The lock bytes after a WRITE of `data` to their page: the written bits ORed
// in, but for reserved bits and bits a block-locking bit in effect freezes.
Page writeLockBytes(const LockBytes& bytes, std::span<const Page> memory, std::span<const Page> activated,
                    const Page& data) {
    std::uint32_t settable = bytes.kept;
    for (const LockBit& lock : bytes.locks) settable |= 1U << lock.bit;
    for (const BlockBit& block : bytes.blocks) settable |= 1U << block.bit;
    const std::uint32_t effective = effectiveWord(bytes, memory, activated);
    for (const BlockBit& block : bytes.blocks) {
        if ((effective >> block.bit & 1U) != 0) settable &= ~block.frozen;
    }
    std::uint32_t written = 0;
    for (std::size_t k = 0; k < bytes.count; ++k) written |= std::uint32_t{data[bytes.offset + k]} << (8 * k);
    const std::uint32_t word = wordOf(bytes, memory) | (written & settable);
    Page page = memory[bytes.page];
    for (std::size_t k = 0; k < bytes.count; ++k) page[bytes.offset + k] = static_cast<std::uint8_t>(word >> (8 * k));
    return page;
}

}  // namespace

bool pageLocked(const Locks& locks, std::span<const Page> memory, std::span<const Page> activated, std::size_t index) {
    if (index < 2) return true;
    for (const LockBytes* bytes : {&locks.staticBytes, &locks.dynamicBytes}) {
        if (present(*bytes) && locksPage(*bytes, effectiveWord(*bytes, memory, activated), index)) return true;
    }
    // CFGLCK, bit 6 of the ACCESS byte, as it was at the last power cycle
    // locks CFG0 (the page before) and CFG1.
    if (locks.accessPage != 0 && (activated[locks.accessPage][0] & 0x40) != 0) {
        return index == locks.accessPage - 1 || index == locks.accessPage;
    }
    return false;
}

std::optional<Page> pageAfterWrite(const Locks& locks, std::span<const Page> memory, std::span<const Page> activated,
                                   std::size_t index, const Page& data) {
    if (pageLocked(locks, memory, activated, index)) return std::nullopt;
    for (const LockBytes* bytes : {&locks.staticBytes, &locks.dynamicBytes}) {
        if (present(*bytes) && bytes->page == index) return writeLockBytes(*bytes, memory, activated, data);
    }
    if (index == kOneTimePage) {
        Page page = memory[index];
        for (std::size_t k = 0; k < page.size(); ++k) page[k] |= data[k];
        return page;
    }
    return data;
}

}  // namespace vtag
