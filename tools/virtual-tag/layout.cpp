#include "virtual-tag/layout.hpp"

#include <algorithm>
#include <string>

namespace vtag {

// The pages after the user memory of an NTAG21x (NTAG213/215/216 datasheet,
// memory organisation): the dynamic lock bytes, CFG0 (AUTH0 = FF: no
// password protection), CFG1, PWD, PACK.
const std::vector<Page> kNtagConfig{
    {0x00, 0x00, 0x00, 0xBD}, {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {}};

namespace {

// The static lock bytes, alike on the NTAG21x (NTAG213/215/216 datasheet,
// 8.5.2 "Static lock bytes"), the MF0ICU1 (MF0ICU1 datasheet, "Lock bytes")
// and the MF0ICU2 (MF0ICU2 datasheet, 7.5.2 "Lock byte 0 and 1"): in page 2,
// bit 3 of lock byte 0 locks page 3, its bits 4 to 7 pages 4 to 7, lock byte
// 1 pages 8 to 15 (L8 in bit 0); the block-locking bits 0, 1 and 2 of lock
// byte 0 freeze L3 (BL-CC), L4-L9 and L10-L15 ("For example if BL15-10 is
// set to logic 1, then bits L15 to L10 (lock byte 1, bit[7:2]) can no longer
// be changed"). A WRITE to page 2 ORs its bytes 2 and 3 into the lock bytes;
// "the contents of bytes 0 and 1 of page 02h are unaffected by the
// corresponding data bytes of the WRITE", so whatever they hold is taken.
// They lock at once: "After locking, the corresponding page becomes
// read-only memory" (the MF0ICU2's remark that the lock bytes are valid upon
// the next activation stands under its lock bytes 2 and 3, below).
LockBytes staticLockBytes() {
    LockBytes bytes;
    bytes.page = 2;
    bytes.offset = 2;
    bytes.count = 2;
    for (unsigned bit = 3; bit < 16; ++bit) bytes.locks.push_back({bit, bit, bit});
    bytes.blocks = {{0, 1U << 3}, {1, 0x03F0}, {2, 0xFC00}};
    return bytes;
}

// The NTAG21x dynamic lock bytes (NTAG213/215/216 datasheet, 8.5.3 "Dynamic
// Lock Bytes"), bytes 0 to 2 of the page after the user memory: from bit 0
// on, lock bits that each lock `pagesPerBit` pages from page 10h on (NTAG213:
// 12 bits of 2 pages; NTAG215: 8 bits of 16 pages; NTAG216: 14 bits of 16
// pages, the last bit's group cut at the user memory's end), and from byte
// 2's bit 0 on one block-locking bit for every two lock bits. The other bits
// are RFUI ("Set all bits marked with RFUI to 0, when writing to the dynamic
// lock bytes"); byte 3 always reads BDh. Like the static ones, they lock at
// once.
LockBytes ntagDynamicLockBytes(std::size_t page, unsigned lockBits, std::size_t pagesPerBit) {
    LockBytes bytes;
    bytes.page = page;
    bytes.count = 3;
    for (unsigned bit = 0; bit < lockBits; ++bit) {
        const std::size_t first = 0x10 + bit * pagesPerBit;
        bytes.locks.push_back({bit, first, std::min(first + pagesPerBit, page) - 1});
    }
    for (unsigned k = 0; 2 * k < lockBits; ++k) bytes.blocks.push_back({16 + k, 3U << (2 * k)});
    return bytes;
}

// The MF0ICU2's lock bytes 2 and 3 in bytes 0 and 1 of page 28h (MF0ICU2
// datasheet, 7.5.3 "Lock byte 2 and 3"): they lock pages 10h to 27h in groups
// of four pages, lock byte 2's bits 2 to 7 one group each from 10h-13h to
// 24h-27h, its bits 0 and 1 freezing the bits of 10h-1Bh and of 1Ch-27h.
// Lock byte 3 locks the configuration pages (counter, AUTH0, AUTH1, key): it
// is kept, one-time, but not played, as the virtual tag plays no
// authentication. Bytes 2 and 3 of the page are RFU. Unlike the NTAG21x's,
// "the configuration written in the lock bytes is valid upon the next REQA or
// WUPA command".
LockBytes ultralightCDynamicLockBytes() {
    LockBytes bytes;
    bytes.page = 0x28;
    bytes.count = 2;
    for (unsigned bit = 2; bit < 8; ++bit) {
        const std::size_t first = 0x10 + 4 * (bit - 2);
        bytes.locks.push_back({bit, first, first + 3});
    }
    bytes.blocks = {{0, 0x1C}, {1, 0xE0}};
    bytes.kept = 0xFF00;
    bytes.nextActivation = true;
    return bytes;
}

// The NTAG21x's locks: CFGLCK is bit 6 of ACCESS, byte 0 of CFG1, two pages
// after the dynamic lock bytes (2Ah, 84h, E4h) (NTAG213/215/216 datasheet,
// 8.5.7 "Configuration pages"): "user configuration permanently locked
// against write access, except PWD and PACK"; "The CFGLCK bit activates the
// permanent write protection of the first two configuration pages. The write
// lock is only activated after a power cycle of NTAG21x. If write protection
// is enabled, each write attempt leads to a NAK response."
Locks ntagLocks(std::size_t dynamicPage, unsigned lockBits, std::size_t pagesPerBit) {
    return {staticLockBytes(), ntagDynamicLockBytes(dynamicPage, lockBits, pagesPerBit), dynamicPage + 2};
}

}  // namespace

struct Kind {
    TagType type;
    std::string_view name;
    Layout layout;
};

// Each kind as its datasheet describes it:
//  - NTAG213/215/216: 45, 135 and 231 pages, user memory from page 4 up to
//    the dynamic lock bytes in page 28h, 82h and E2h; READ rolls over past the
//    last page. The NTAG213 leaves the factory with the Lock Control TLV
//    01 03 A0 0C 34 (page 28h = 10 * 2^4, 12 lock bits, 8 bytes per bit);
//    NTAG215 and NTAG216 leave it without one: theirs is built by the Type 2
//    mapping's formula for the three lock bytes of page 82h (8 * 2^6 + 8) and
//    E2h (14 * 2^6 + 8), 24 bits of 16 pages (2^6 bytes) each.
//    NTAG21x leave the factory formatted: the capability container
//    (E1 10 12 00, E1 10 3E 00, E1 10 6D 00) "is programmed during the IC
//    production", and page 4 holds the empty message 03 00 FE (NTAG213/215/
//    216 datasheet: capability container, memory content at delivery).
//  - MIFARE Ultralight (MF0ICU1): 16 pages, user memory pages 4 to 15 (48
//    bytes), no dynamic lock bytes (only the static ones in page 2); "reading
//    from address 0Eh" returns pages 0Eh, 0Fh, 00h and 01h. The OTP page 3
//    is all 0 after production (MF0ICU1 datasheet: OTP bytes), the user
//    memory 00 here: formatted (E1 10 06 00) only with Config::nfcFormat.
//  - MIFARE Ultralight C (MF0ICU2): 48 pages, user memory pages 04h to 27h
//    (144 bytes), two lock bytes in page 28h, the counter in 29h, AUTH0 and
//    AUTH1 in 2Ah and 2Bh (AUTH0 30h: no protection), the 3DES key in 2Ch to
//    2Fh, which "can never be read": READ takes start pages 00h to 2Bh and
//    rolls over from 2Bh to 00h. Its Lock Control TLV names page 28h
//    (10 * 2^4), 16 bits of 4 pages (2^4 bytes) each. Page 3 (OTP) is
//    "preset to all 0 after production" (MF0ICU2 datasheet, section 7.5.4),
//    the user memory, whose content at delivery "is not defined" (7.5.9), 00
//    here: formatted (E1 10 12 00) only with Config::nfcFormat.
// Readers name the Ultralight family 00 03 and the Ultralight C 00 3A in the
// ATR.
const Kind kKinds[] = {
    {TagType::Ntag213,
     "ntag213",
     {45,
      40,
      {0xE1, 0x10, 0x12, 0x00},
      true,
      45,
      {0x00, 0x03},
      {0x01, 0x03, 0xA0, 0x0C, 0x34},
      kNtagConfig,
      ntagLocks(0x28, 12, 2)}},
    {TagType::Ntag215,
     "ntag215",
     {135,
      130,
      {0xE1, 0x10, 0x3E, 0x00},
      true,
      135,
      {0x00, 0x03},
      {0x01, 0x03, 0x88, 0x18, 0x66},
      kNtagConfig,
      ntagLocks(0x82, 8, 16)}},
    {TagType::Ntag216,
     "ntag216",
     {231,
      226,
      {0xE1, 0x10, 0x6D, 0x00},
      true,
      231,
      {0x00, 0x03},
      {0x01, 0x03, 0xE8, 0x18, 0x66},
      kNtagConfig,
      ntagLocks(0xE2, 14, 16)}},
    {TagType::Ultralight,
     "ultralight",
     {16, 16, {0xE1, 0x10, 0x06, 0x00}, false, 16, {0x00, 0x03}, {}, {}, {staticLockBytes(), {}, 0}}},
    {TagType::UltralightC,
     "ultralight-c",
     {48,
      40,
      {0xE1, 0x10, 0x12, 0x00},
      false,
      44,
      {0x00, 0x3A},
      {0x01, 0x03, 0xA0, 0x10, 0x44},
      {{}, {}, {0x30, 0x00, 0x00, 0x00}, {}, {}, {}, {}, {}},
      {staticLockBytes(), ultralightCDynamicLockBytes(), 0}}},
    // ISO 14443-4 cards (type4.hpp): the pages stay an NTAG213's, unused; the
    // ATR is theirs (atrOf).
    {TagType::Type4, "type4", {45, 40, {0xE1, 0x10, 0x12, 0x00}, true, 45, {0x00, 0x03}, {}, kNtagConfig, {}}},
    {TagType::Iso14443Part4,
     "iso14443-4",
     {45, 40, {0xE1, 0x10, 0x12, 0x00}, true, 45, {0x00, 0x03}, {}, kNtagConfig, {}}},
    // MIFARE Classic cards (classic.hpp): blocks of their own, no pages;
    // readers name them 00 01 (1K) and 00 02 (4K) in the ATR.
    {TagType::Classic1k, "classic-1k", {0, 0, {}, false, 0, {0x00, 0x01}, {}, {}, {}}},
    {TagType::Classic4k, "classic-4k", {0, 0, {}, false, 0, {0x00, 0x02}, {}, {}, {}}},
};

const Kind& kindOf(TagType type) {
    for (const Kind& kind : kKinds) {
        if (kind.type == type) return kind;
    }
    return kKinds[0];
}

Layout layoutOf(TagType type) { return kindOf(type).layout; }

bool isIso14443Part4(TagType type) { return type == TagType::Type4 || type == TagType::Iso14443Part4; }

std::optional<TagType> parseTagType(std::string_view name) {
    for (const Kind& kind : kKinds) {
        if (kind.name == name) return kind.type;
    }
    return std::nullopt;
}

std::string_view tagTypeName(TagType type) { return kindOf(type).name; }

std::string tagTypeNames() {
    std::string names;
    for (const Kind& kind : kKinds) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    return names;
}

}  // namespace vtag

namespace vtag {

std::optional<ReaderBehaviour> parseReaderBehaviour(std::string_view name) {
    if (name == "standard") return ReaderBehaviour::Standard;
    if (name == "one-page") return ReaderBehaviour::OnePagePerRead;
    if (name == "le-04") return ReaderBehaviour::PageLengthOnly;
    return std::nullopt;
}

std::string_view readerBehaviourName(ReaderBehaviour behaviour) {
    switch (behaviour) {
        case ReaderBehaviour::OnePagePerRead: return "one-page";
        case ReaderBehaviour::PageLengthOnly: return "le-04";
        case ReaderBehaviour::Standard: break;
    }
    return "standard";
}

}  // namespace vtag
