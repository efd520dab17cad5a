// The Type 2 kinds' write protection as their datasheets give it: the static
// lock bytes of page 2, page 3's one-time bits, the dynamic lock bytes, the
// NTAG21x's CFGLCK, and when each takes effect.
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vtag::Bytes;
using vtag::fromHex;
using vtag::TagType;
using vtag::toHex;

// The UPDATE BINARY of one page and its answer.
std::string write(vtag::Tag& tag, std::size_t page, std::string_view bytes) {
    Bytes c{0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(page), 0x04};
    const Bytes data = fromHex(bytes);
    c.insert(c.end(), data.begin(), data.end());
    return toHex(*tag.transmit(c));
}

vtag::Tag formatted(TagType type) {
    vtag::Config config{type};
    config.nfcFormat = true;  // page 3 and the data area as an NFC Forum tag has them
    return vtag::Tag(config);
}

std::string pageHex(std::size_t page) {
    char text[8];
    std::snprintf(text, sizeof text, "%02zXh", page);
    return text;
}

// A write to a page the chip refuses: 63 00, and the page as it was.
void expectRefused(vtag::Tag& tag, std::size_t page) {
    const vtag::Page before = tag.page(page);
    EXPECT_EQ(write(tag, page, "A5 A5 A5 A5"), "63 00") << "page " << pageHex(page);
    EXPECT_EQ(tag.page(page), before) << "page " << pageHex(page);
    EXPECT_TRUE(tag.pageLocked(page)) << "page " << pageHex(page);
}

// A write the chip takes: 90 00, and the bytes written (ORed into page 3).
void expectWritten(vtag::Tag& tag, std::size_t page) {
    vtag::Page expected{0xA5, 0xA5, 0xA5, 0xA5};
    if (page == 3) {
        const vtag::Page before = tag.page(page);
        for (std::size_t k = 0; k < expected.size(); ++k) expected[k] |= before[k];
    }
    EXPECT_EQ(write(tag, page, "A5 A5 A5 A5"), "90 00") << "page " << pageHex(page);
    EXPECT_EQ(tag.page(page), expected) << "page " << pageHex(page);
    EXPECT_FALSE(tag.pageLocked(page)) << "page " << pageHex(page);
}

struct KindRow {
    const char* name;
    TagType type;
};
void PrintTo(const KindRow& row, std::ostream* os) { *os << row.name; }

const KindRow kType2Kinds[] = {{"Ntag213", TagType::Ntag213},
                               {"Ntag215", TagType::Ntag215},
                               {"Ntag216", TagType::Ntag216},
                               {"Ultralight", TagType::Ultralight},
                               {"UltralightC", TagType::UltralightC}};

class EveryKind : public ::testing::TestWithParam<KindRow> {};

// An unlocked tag refuses pages 0 and 1 only, and writes the rest as given.
TEST_P(EveryKind, LeavesTheFactoryUnlocked) {
    vtag::Tag tag = formatted(GetParam().type);
    EXPECT_EQ(tag.lockedPages(), (std::vector<std::size_t>{0, 1}));
    expectRefused(tag, 0);
    expectRefused(tag, 1);
    expectWritten(tag, 4);
    expectWritten(tag, 15);
}

// The static lock bytes FF FF make pages 3 to 15 read-only at once, page 2's
// bytes 0 and 1 are not written whatever the WRITE holds, and the lock bits
// cannot be cleared.
TEST_P(EveryKind, StaticLockBytesLockPages3To15AtOnce) {
    vtag::Tag tag = formatted(GetParam().type);
    const vtag::Page page2 = tag.page(2);
    const vtag::Page cc = tag.page(3);
    EXPECT_EQ(write(tag, 2, "00 00 FF FF"), "90 00");
    EXPECT_EQ(tag.page(2), (vtag::Page{page2[0], page2[1], 0xFF, 0xFF})) << "bytes 0 and 1 unaffected";
    for (std::size_t page = 3; page < 16; ++page) expectRefused(tag, page);
    EXPECT_EQ(tag.page(3), cc);
    if (tag.pageCount() > 16) expectWritten(tag, 16);
    EXPECT_EQ(write(tag, 2, "00 00 00 00"), "90 00");
    EXPECT_EQ(tag.page(2), (vtag::Page{page2[0], page2[1], 0xFF, 0xFF})) << "one-time bits";
    tag.sessionEnd();
    expectRefused(tag, 4);
    tag.resetMemory();
    expectWritten(tag, 4);
}

// Page 3 (the capability container, or the OTP bytes) takes a WRITE's bits by
// OR: the MF0ICU2 datasheet's example (7.5.4, Figure 8) on a blank page, a
// container's write access set to 0F, and no bit cleared.
TEST_P(EveryKind, Page3TakesBitsByOr) {
    vtag::Tag blank({GetParam().type});
    blank.setPage(3, {0, 0, 0, 0});
    EXPECT_EQ(write(blank, 3, "FF FC 05 07"), "90 00");
    EXPECT_EQ(toHex(blank.page(3)), "ff fc 05 07");
    EXPECT_EQ(write(blank, 3, "FF 00 39 80"), "90 00");
    EXPECT_EQ(toHex(blank.page(3)), "ff fc 3d 87");

    vtag::Tag tag = formatted(GetParam().type);
    vtag::Page cc = tag.page(3);
    EXPECT_EQ(write(tag, 3, toHex(vtag::Bytes{cc[0], cc[1], cc[2], 0x0F})), "90 00");
    cc[3] = 0x0F;
    EXPECT_EQ(tag.page(3), cc);
    EXPECT_EQ(write(tag, 3, "00 00 00 00"), "90 00");
    EXPECT_EQ(tag.page(3), cc) << "no bit cleared";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::ValuesIn(kType2Kinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The static lock bits one by one (alike on every Type 2 kind): a lock bit
// locks its page alone, a block-locking bit locks no page but freezes its lock
// bits. `writes` go to page 2's bytes 2 and 3 in order.
struct StaticRow {
    const char* name;
    std::vector<const char*> writes;
    const char* lockBytes;  // page 2 bytes 2 and 3 afterwards
    std::vector<std::size_t> locked;
    std::vector<std::size_t> writable;
};
void PrintTo(const StaticRow& row, std::ostream* os) { *os << row.name; }

class StaticLockBits : public ::testing::TestWithParam<StaticRow> {};

TEST_P(StaticLockBits, LockTheirPagesAndFreezeTheirBits) {
    const StaticRow& row = GetParam();
    vtag::Tag tag = formatted(TagType::Ultralight);
    for (const char* lock : row.writes) EXPECT_EQ(write(tag, 2, std::string("00 00 ") + lock), "90 00") << lock;
    EXPECT_EQ(toHex(tag.page(2)).substr(6), row.lockBytes);
    for (std::size_t page : row.locked) expectRefused(tag, page);
    for (std::size_t page : row.writable) expectWritten(tag, page);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StaticLockBits,
    ::testing::Values(StaticRow{"LccLocksPage3", {"08 00"}, "08 00", {3}, {4, 5}},
                      StaticRow{"L4LocksPage4Alone", {"10 00"}, "10 00", {4}, {3, 5, 8}},
                      StaticRow{"L7", {"80 00"}, "80 00", {7}, {6, 8}},
                      StaticRow{"L8IsLockByte1Bit0", {"00 01"}, "00 01", {8}, {7, 9}},
                      StaticRow{"L15", {"00 80"}, "00 80", {15}, {14}},
                      StaticRow{"BitsAddUp", {"10 00", "00 01", "08 00"}, "18 01", {3, 4, 8}, {5, 9}},
                      StaticRow{"BlockLockingBitsLockNoPage", {"07 00"}, "07 00", {}, {3, 4, 10, 15}},
                      // BL-CC freezes L-CC.
                      StaticRow{"BlCcFreezesLcc", {"01 00", "08 00"}, "01 00", {}, {3}},
                      // BL9-4 freezes L4-L7 (byte 2 bits 4-7) and L8-L9 (byte 3 bits 0-1).
                      StaticRow{"Bl9To4FreezesL4ToL9", {"02 00", "FF FF"}, "0f fc", {3, 10, 15}, {4, 9}},
                      // BL15-10 freezes L10-L15 (byte 3 bits 2-7).
                      StaticRow{"Bl15To10FreezesL10ToL15", {"04 00", "FF FF"}, "ff 03", {3, 4, 9}, {10, 15}},
                      // Bits set by the same write as their block-locking bit are kept.
                      StaticRow{"LockAndBlockInOneWrite", {"12 00", "FF FF"}, "1f fc", {3, 4, 10}, {5, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// The dynamic lock bytes: `lock` written to the kind's lock page; afterwards
// the page reads `stored` (reserved bits and the NTAG21x's byte 3, BDh, not
// written), `locked` pages refuse writes and `writable` ones take them, from
// the write on or, where the datasheet says so, from the next activation on.
struct DynamicRow {
    const char* name;
    TagType type;
    std::size_t lockPage;
    std::vector<const char*> writes;
    const char* stored;
    std::vector<std::size_t> locked;
    std::vector<std::size_t> writable;
    bool atNextActivation;
};
void PrintTo(const DynamicRow& row, std::ostream* os) { *os << row.name; }

class DynamicLockBytes : public ::testing::TestWithParam<DynamicRow> {};

TEST_P(DynamicLockBytes, LockTheirPagesWhenTheDatasheetSays) {
    const DynamicRow& row = GetParam();
    vtag::Tag tag = formatted(row.type);
    for (const char* lock : row.writes) {
        EXPECT_EQ(write(tag, row.lockPage, lock), "90 00") << lock;
        if (row.atNextActivation) tag.activate();
    }
    EXPECT_EQ(toHex(tag.page(row.lockPage)), row.stored);
    for (std::size_t page : row.locked) expectRefused(tag, page);
    for (std::size_t page : row.writable) expectWritten(tag, page);
    // One-time: nothing clears them, a new activation neither.
    EXPECT_EQ(write(tag, row.lockPage, "00 00 00 00"), "90 00");
    tag.sessionEnd();
    EXPECT_EQ(toHex(tag.page(row.lockPage)), row.stored);
    for (std::size_t page : row.locked) expectRefused(tag, page);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DynamicLockBytes,
    ::testing::Values(
        // NTAG213: 12 lock bits of 2 pages, 6 block-locking bits in byte 2.
        DynamicRow{"Ntag213All",
                   TagType::Ntag213,
                   0x28,
                   {"FF FF FF 00"},
                   "ff 0f 3f bd",
                   {0x10, 0x11, 0x20, 0x26, 0x27},
                   {0x0F, 0x29, 0x2B, 0x2C},
                   false},
        DynamicRow{"Ntag213Bit0", TagType::Ntag213, 0x28, {"01 00 00 00"}, "01 00 00 bd", {0x10, 0x11}, {0x12}, false},
        DynamicRow{
            "Ntag213Byte1Bit3", TagType::Ntag213, 0x28, {"00 08 00 00"}, "00 08 00 bd", {0x26, 0x27}, {0x25}, false},
        DynamicRow{"Ntag213BlockLockingBit",
                   TagType::Ntag213,
                   0x28,
                   {"00 00 01 00", "03 00 00 00"},
                   "00 00 01 bd",
                   {},
                   {0x10, 0x13},
                   false},
        DynamicRow{"Ntag213OtherBlockUnfrozen",
                   TagType::Ntag213,
                   0x28,
                   {"00 00 01 00", "04 00 00 00"},
                   "04 00 01 bd",
                   {0x14, 0x15},
                   {0x10, 0x16},
                   false},
        // NTAG215: 8 lock bits of 16 pages (byte 1 reserved), 4 block-locking bits.
        DynamicRow{"Ntag215All",
                   TagType::Ntag215,
                   0x82,
                   {"FF FF FF 00"},
                   "ff 00 0f bd",
                   {0x10, 0x1F, 0x20, 0x80, 0x81},
                   {0x0F, 0x83, 0x85},
                   false},
        DynamicRow{"Ntag215Bit0", TagType::Ntag215, 0x82, {"01 00 00 00"}, "01 00 00 bd", {0x10, 0x1F}, {0x20}, false},
        DynamicRow{"Ntag215Bit7", TagType::Ntag215, 0x82, {"80 00 00 00"}, "80 00 00 bd", {0x80, 0x81}, {0x7F}, false},
        // NTAG216: 14 lock bits of 16 pages, 7 block-locking bits.
        DynamicRow{"Ntag216All",
                   TagType::Ntag216,
                   0xE2,
                   {"FF FF FF 00"},
                   "ff 3f 7f bd",
                   {0x10, 0x8F, 0x90, 0xE0, 0xE1},
                   {0x0F, 0xE3, 0xE6},
                   false},
        DynamicRow{
            "Ntag216Byte1Bit5", TagType::Ntag216, 0xE2, {"00 20 00 00"}, "00 20 00 bd", {0xE0, 0xE1}, {0xDF}, false},
        // Ultralight C: lock byte 2's bits 2-7 lock 10h-27h by four pages,
        // bits 0-1 freeze them, at the next activation.
        DynamicRow{"UltralightCAll",
                   TagType::UltralightC,
                   0x28,
                   {"FF FF FF FF"},
                   "ff ff 00 00",
                   {0x10, 0x13, 0x14, 0x24, 0x27},
                   {0x0F},
                   true},
        DynamicRow{
            "UltralightCBit2", TagType::UltralightC, 0x28, {"04 00 00 00"}, "04 00 00 00", {0x10, 0x13}, {0x14}, true},
        DynamicRow{
            "UltralightCBit7", TagType::UltralightC, 0x28, {"80 00 00 00"}, "80 00 00 00", {0x24, 0x27}, {0x23}, true},
        DynamicRow{"UltralightCBlockLockingBit",
                   TagType::UltralightC,
                   0x28,
                   {"01 00 00 00", "FC 00 00 00"},
                   "e1 00 00 00",
                   {0x1C, 0x27},
                   {0x10, 0x1B},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// When a lock written in this activation takes effect: the NTAG21x's and
// Ultralight's lock bits at once, the Ultralight C's lock bytes 2 and 3 at
// the next activation (power-on, or a power-off or reset from the reader).
TEST(LockTiming, UltralightCDynamicLocksWaitForTheNextActivation) {
    for (bool powerOn : {true, false}) {
        SCOPED_TRACE(powerOn ? "power on" : "reset");
        vtag::Tag tag = formatted(TagType::UltralightC);
        EXPECT_EQ(write(tag, 0x28, "04 00 00 00"), "90 00");
        EXPECT_EQ(toHex(tag.page(0x28)), "04 00 00 00") << "read back at once";
        expectWritten(tag, 0x10);
        if (powerOn) {
            tag.activate();
        } else {
            tag.sessionEnd();
        }
        expectRefused(tag, 0x10);
    }
}

TEST(LockTiming, Ntag21xDynamicLocksAtOnce) {
    vtag::Tag tag({TagType::Ntag213});
    EXPECT_EQ(write(tag, 0x28, "01 00 00 00"), "90 00");
    expectRefused(tag, 0x10);
}

// CFGLCK (ACCESS bit 6, in CFG1) locks CFG0 and CFG1 from the next power
// cycle on; PWD and PACK stay writable. Until then ACCESS is an ordinary
// byte: a CFGLCK cleared again before the power cycle locks nothing.
struct CfglckRow {
    const char* name;
    TagType type;
    std::size_t cfg0;
};
void PrintTo(const CfglckRow& row, std::ostream* os) { *os << row.name; }

class Cfglck : public ::testing::TestWithParam<CfglckRow> {};

TEST_P(Cfglck, LocksTheConfigurationAfterAPowerCycle) {
    const std::size_t cfg0 = GetParam().cfg0, cfg1 = cfg0 + 1, pwd = cfg0 + 2, pack = cfg0 + 3;
    vtag::Tag tag({GetParam().type});
    EXPECT_EQ(write(tag, cfg1, "40 05 00 00"), "90 00");
    EXPECT_EQ(write(tag, cfg0, "04 00 00 FF"), "90 00") << "not before the power cycle";
    EXPECT_FALSE(tag.pageLocked(cfg0));
    tag.sessionEnd();
    expectRefused(tag, cfg0);
    expectRefused(tag, cfg1);
    EXPECT_EQ(toHex(tag.page(cfg1)), "40 05 00 00");
    expectWritten(tag, pwd);
    expectWritten(tag, pack);
    expectWritten(tag, cfg0 - 2);  // the user memory's last page

    vtag::Tag cleared({GetParam().type});
    EXPECT_EQ(write(cleared, cfg1, "40 05 00 00"), "90 00");
    EXPECT_EQ(write(cleared, cfg1, "00 05 00 00"), "90 00");
    cleared.activate();
    expectWritten(cleared, cfg0);
    expectWritten(cleared, cfg1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Cfglck,
                         ::testing::Values(CfglckRow{"Ntag213", TagType::Ntag213, 0x29},
                                           CfglckRow{"Ntag215", TagType::Ntag215, 0x83},
                                           CfglckRow{"Ntag216", TagType::Ntag216, 0xE3}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the coming read-only step writes, in its order, on an NTAG213 with the
// Lock Control TLV: the container's write access, the static lock bytes with
// bytes 0 and 1 as read, the dynamic lock bytes and CFGLCK; every page of the
// tag but PWD and PACK is read-only after the next power cycle.
TEST(ReadOnlyTag, Ntag213AsAWriterLeavesIt) {
    vtag::Config config{TagType::Ntag213};
    config.lockControl = true;
    vtag::Tag tag(config);
    const vtag::Page page2 = tag.page(2);
    EXPECT_EQ(write(tag, 3, "E1 10 12 0F"), "90 00");
    EXPECT_EQ(write(tag, 2, toHex(vtag::Bytes{page2[0], page2[1], 0xFF, 0xFF})), "90 00");
    EXPECT_EQ(write(tag, 0x28, "FF FF FF 00"), "90 00");
    EXPECT_EQ(write(tag, 0x2A, "40 05 00 00"), "90 00");
    EXPECT_EQ(toHex(tag.page(3)), "e1 10 12 0f");
    tag.sessionEnd();
    std::vector<std::size_t> expected;
    for (std::size_t page = 0; page < 0x2B; ++page) {
        if (page != 2 && page != 0x28) expected.push_back(page);
    }
    EXPECT_EQ(tag.lockedPages(), expected);
    EXPECT_EQ(tag.ndefUri(), std::nullopt);
}

TEST(ReadOnlyTag, KindsWithoutPagesLockNone) {
    for (TagType type : {TagType::Type4, TagType::Iso14443Part4, TagType::Classic1k}) {
        vtag::Tag tag({type});
        EXPECT_TRUE(tag.lockedPages().empty());
    }
}

}  // namespace
