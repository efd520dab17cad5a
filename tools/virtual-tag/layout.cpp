#include "virtual-tag/layout.hpp"

#include <string>

namespace vtag {

// The pages after the user memory of an NTAG21x (NTAG213/215/216 datasheet,
// memory organisation): the dynamic lock bytes, CFG0 (AUTH0 = FF: no
// password protection), CFG1, PWD, PACK.
const std::vector<Page> kNtagConfig{
    {0x00, 0x00, 0x00, 0xBD}, {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {}};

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
     {45, 40, {0xE1, 0x10, 0x12, 0x00}, true, 45, {0x00, 0x03}, {0x01, 0x03, 0xA0, 0x0C, 0x34}, kNtagConfig}},
    {TagType::Ntag215,
     "ntag215",
     {135, 130, {0xE1, 0x10, 0x3E, 0x00}, true, 135, {0x00, 0x03}, {0x01, 0x03, 0x88, 0x18, 0x66}, kNtagConfig}},
    {TagType::Ntag216,
     "ntag216",
     {231, 226, {0xE1, 0x10, 0x6D, 0x00}, true, 231, {0x00, 0x03}, {0x01, 0x03, 0xE8, 0x18, 0x66}, kNtagConfig}},
    {TagType::Ultralight, "ultralight", {16, 16, {0xE1, 0x10, 0x06, 0x00}, false, 16, {0x00, 0x03}, {}, {}}},
    {TagType::UltralightC,
     "ultralight-c",
     {48,
      40,
      {0xE1, 0x10, 0x12, 0x00},
      false,
      44,
      {0x00, 0x3A},
      {0x01, 0x03, 0xA0, 0x10, 0x44},
      {{}, {}, {0x30, 0x00, 0x00, 0x00}, {}, {}, {}, {}, {}}}},
    // ISO 14443-4 cards (type4.hpp): the pages stay an NTAG213's, unused; the
    // ATR is theirs (atrOf).
    {TagType::Type4, "type4", {45, 40, {0xE1, 0x10, 0x12, 0x00}, true, 45, {0x00, 0x03}, {}, kNtagConfig}},
    {TagType::Iso14443Part4, "iso14443-4", {45, 40, {0xE1, 0x10, 0x12, 0x00}, true, 45, {0x00, 0x03}, {}, kNtagConfig}},
    // MIFARE Classic cards (classic.hpp): blocks of their own, no pages;
    // readers name them 00 01 (1K) and 00 02 (4K) in the ATR.
    {TagType::Classic1k, "classic-1k", {0, 0, {}, false, 0, {0x00, 0x01}, {}, {}}},
    {TagType::Classic4k, "classic-4k", {0, 0, {}, false, 0, {0x00, 0x02}, {}, {}}},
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
