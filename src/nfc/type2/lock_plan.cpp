#include "nfc/type2/lock_plan.hpp"

#include "nfc/card_kind.hpp"
#include "nfc/texts.hpp"
#include "nfc/type2/capability_container.hpp"

#include <map>

namespace nfc {
namespace {

// Page 2: the UID's last byte, an internal byte, then the two static lock bytes.
constexpr std::uint16_t kStaticLockPage = 2;
// The static lock bits cover tag memory up to page 15: 64 bytes.
constexpr std::size_t kStaticLockedBytes = 64;
// The data area starts at page 4.
constexpr std::size_t kAreaStart = kFirstDataPage * kPageBytes;
// Pages are addressed with one byte on the storage-card commands' way to a
// Type 2 tag: tags larger than that need a sector select, which is not sent.
constexpr std::size_t kLastAddressablePage = 0xFF;

// Where an NTAG21x keeps what locks its memory past page 15 (NXP, NTAG213/
// 215/216 product data sheet, Rev. 3.2, 8.5 "Memory organization": the last
// five pages of each chip are the dynamic lock bytes, CFG0, CFG1, PWD, PACK).
// The chips are told apart by the size byte of the capability container they
// leave the factory with: 12h (144 bytes), 3Eh (496) and 6Dh (872).
// 8.5.3 "Dynamic Lock Bytes": bytes 0 to 2 of the lock page lock the user
// memory from page 16 on (NTAG213: 12 bits of 2 pages; NTAG215: 8 of 16;
// NTAG216: 14 of 16) and freeze those bits (one block-locking bit for every
// two lock bits); the other bits and byte 3 are reserved (RFUI), written as 0
// (byte 3 reads BDh). Only the chip's own bits are set: a reserved bit
// written 1 is not kept, and its read-back would tell a lock that held from
// one that did not.
struct NtagLayout {
    std::uint8_t sizeByte;
    std::uint16_t lockPage;    // dynamic lock bytes 0 to 2, and a reserved byte
    std::uint16_t configPage;  // CFG1: ACCESS, then three reserved bytes
    Page lockBits;             // the lock and block-locking bits of bytes 0 to 2
};
constexpr NtagLayout kNtags[] = {
    {0x12, 0x28, 0x2A, {0xFF, 0x0F, 0x3F, 0x00}},  // NTAG213
    {0x3E, 0x82, 0x84, {0xFF, 0x00, 0x0F, 0x00}},  // NTAG215
    {0x6D, 0xE2, 0xE4, {0xFF, 0x3F, 0x7F, 0x00}},  // NTAG216
};
constexpr Page kNtagLockClear{0x00, 0x00, 0x00, 0xFF};
// 8.5.7 "Configuration pages": CFGLCK, bit 6 of ACCESS, locks CFG0 and CFG1
// for good. Without it MIRROR could still make the tag show its UID or
// counter in the message's place, and AUTH0 with PROT put reading behind a
// password, on a tag that is otherwise read-only.
constexpr Page kCfgLockSet{0x40, 0x00, 0x00, 0x00};

// Where an Ultralight C keeps the locks of its memory past page 15 (NXP,
// MF0ICU2 product data sheet, Rev. 3.3, 7.5.3 "Lock byte 2 and 3"): bytes 0
// and 1 of page 28h lock the user pages 10h to 27h in blocks of four, the
// counter, AUTH0 and AUTH1 and the key pages, and freeze those bits; bytes 2
// and 3 are RFU. Both bytes are set, as the Lock Control TLV of a formatted
// Ultralight C (16 bits at byte A0h) sets them: with AUTH0 and AUTH1 locked
// nobody can later put reading behind the key. The chip's data area is
// 144 bytes (size byte 12h); the lock is valid from the next activation.
constexpr std::uint16_t kUltralightCLockPage = 0x28;
constexpr std::size_t kUltralightCArea = 144;
constexpr Page kUltralightCLockBits{0xFF, 0xFF, 0x00, 0x00};

DynamicLocks fromLockControl(std::span<const LockBits> locks, std::size_t area) {
    std::map<std::uint16_t, Page> pages;
    for (const LockBits& lock : locks) {
        const std::size_t bytes = (lock.bits + 7) / 8;
        if (lock.address < kAreaStart + area) return {{}, texts::kLockBitsInDataAreaLine};
        if ((lock.address + bytes - 1) / kPageBytes > kLastAddressablePage) {
            return {{}, texts::kLockBitsPastLastPageLine};
        }
        for (std::size_t k = 0; k < bytes; ++k) {
            const std::size_t at = lock.address + k;
            // All bits of each byte, but of the last only the ones counted:
            // the bits after them may belong to something else.
            const std::size_t left = lock.bits - 8 * k;
            const auto bits = static_cast<std::uint8_t>(left >= 8 ? 0xFF : (1u << left) - 1);
            pages[static_cast<std::uint16_t>(at / kPageBytes)][at % kPageBytes] |= bits;
        }
    }
    DynamicLocks plan;
    for (const auto& [page, set] : pages) plan.pages.push_back({page, set, {}});
    return plan;
}

}  // namespace

bool holdsBits(std::span<const std::uint8_t, kPageBytes> bytes, const Page& set) {
    for (std::size_t i = 0; i < kPageBytes; ++i) {
        if ((bytes[i] & set[i]) != set[i]) return false;
    }
    return true;
}

Page withBits(std::span<const std::uint8_t, kPageBytes> bytes, const PageBits& bits) {
    Page page{};
    for (std::size_t i = 0; i < kPageBytes; ++i) {
        page[i] = static_cast<std::uint8_t>((bytes[i] | bits.set[i]) & ~bits.clear[i]);
    }
    return page;
}

// Write access F with the read access nibble as it is: both nibbles are
// one-time programmable, so the read access cannot be changed back anyway.
PageBits containerBits() { return {kContainerPage, {0x00, 0x00, 0x00, 0x0F}, {}}; }

// Bytes 0 and 1 of page 2 are written as read: the chip leaves them as they
// are whatever a write gives (8.5.2 "Static lock bytes").
PageBits staticLockBits() { return {kStaticLockPage, {0x00, 0x00, 0xFF, 0xFF}, {}}; }

DynamicLocks planDynamicLocks(std::span<const LockBits> locks, std::size_t area, std::string_view cardName) {
    if (!locks.empty()) return fromLockControl(locks, area);
    if (kAreaStart + area <= kStaticLockedBytes) return {};
    if (cardName == kUltralightFamily) {
        for (const NtagLayout& ntag : kNtags) {
            if (area == std::size_t{ntag.sizeByte} * 8) {
                return {{{ntag.lockPage, ntag.lockBits, kNtagLockClear}, {ntag.configPage, kCfgLockSet, {}}}, {}};
            }
        }
    }
    if (cardName == kUltralightC && area == kUltralightCArea) {
        return {{{kUltralightCLockPage, kUltralightCLockBits, {}}}, {}};
    }
    return {{}, texts::kLockLayoutUnknownLine};
}

}  // namespace nfc
