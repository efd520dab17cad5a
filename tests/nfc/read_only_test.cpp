// Making a tag read-only: the lock bits a Type 2 tag's layout calls for, the
// order of the writes and their read-back, the refusals, the steps a tag
// locked part way or whole does not take again, a Type 4 tag's container and
// a MIFARE Classic card left alone. The Type 2 tags are NTAG21x chips over the
// scripted PC/SC service, whose lock bits can only be set.
#include "fake_pcsc.hpp"
#include "nfc/bytes_text.hpp"
#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"
#include "nfc/ndef/ndef.hpp"
#include "nfc/texts.hpp"
#include "nfc/type2/lock_plan.hpp"
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace nfc::test {
namespace {

const Bytes kOk{0x90, 0x00};
const Bytes kUid{0x04, 0xA2, 0x2B, 0x6A, 0x3C, 0x5D, 0x80};
const std::string kRemoved = "scard: error(80100069): Card was removed.";

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool isPageWrite(const Bytes& cmd) { return cmd.size() == 9 && cmd[0] == 0xFF && cmd[1] == 0xD6; }
Bytes pageWrite(std::uint8_t page, const Bytes& bytes) { return Bytes{0xFF, 0xD6, 0x00, page, 0x04} + bytes; }
Bytes pageRead(std::uint8_t page) { return {0xFF, 0xB0, 0x00, page, 0x10}; }

std::vector<Bytes> pageWrites(const FakePcsc& pcsc) {
    std::vector<Bytes> writes;
    std::copy_if(pcsc.commands.begin(), pcsc.commands.end(), std::back_inserter(writes), isPageWrite);
    return writes;
}

// ---- the plan ----

TEST(LockBitsOf, PointsAtPageAddressTimesBytesPerPagePlusOffset) {
    const std::uint8_t ntag213[] = {0xA0, 0x0C, 0x34};  // as an NTAG213 leaves the factory
    const std::uint8_t fourBytePages[] = {0x52, 0x08, 0x02};
    const std::uint8_t size00[] = {0xA0, 0x00, 0x34};
    EXPECT_EQ(lockBitsOf(ntag213), (LockBits{160, 12}));  // page 10 x 16 + 0: page 40
    EXPECT_EQ(lockBitsOf(fourBytePages), (LockBits{22, 8}));
    EXPECT_EQ(lockBitsOf(size00), (LockBits{160, 256}));
}

struct PlanRow {
    const char* name;
    std::vector<LockBits> locks;
    std::size_t area;
    std::string_view cardName;
    std::vector<PageBits> pages;
    std::string_view line;
};
void PrintTo(const PlanRow& row, std::ostream* os) { *os << row.name; }

class DynamicLockPlan : public ::testing::TestWithParam<PlanRow> {};

TEST_P(DynamicLockPlan, FindsTheLockBitsOrSaysWhyNot) {
    const PlanRow& row = GetParam();

    const DynamicLocks plan = planDynamicLocks(row.locks, row.area, row.cardName);

    EXPECT_EQ(plan.pages, row.pages);
    EXPECT_EQ(plan.notWritten, row.line);
}

const PageBits kNtag213Lock{0x28, {0xFF, 0x0F, 0x3F, 0x00}, {0x00, 0x00, 0x00, 0xFF}};
const PageBits kNtag213Cfg{0x2A, {0x40, 0x00, 0x00, 0x00}, {}};
std::vector<PageBits> allOnes(std::uint16_t first, std::uint16_t count) {
    std::vector<PageBits> pages;
    for (std::uint16_t p = first; p < first + count; ++p) pages.push_back({p, {0xFF, 0xFF, 0xFF, 0xFF}, {}});
    return pages;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DynamicLockPlan,
    ::testing::Values(
        // 12 bits: a whole byte, then the low four bits of the next alone.
        PlanRow{"LockControlPartialLastByte", {{160, 12}}, 144, kUltralightFamily, {{40, {0xFF, 0x0F, 0, 0}, {}}}, {}},
        PlanRow{"LockControlAcrossTwoPages",
                {{163, 12}},
                144,
                "card name 00 44",
                {{40, {0, 0, 0, 0xFF}, {}}, {41, {0x0F, 0, 0, 0}, {}}},
                {}},
        PlanRow{"LockControlOf256Bits", {{160, 256}}, 144, kUltralightFamily, allOnes(40, 8), {}},
        PlanRow{"TwoLockControlsInOnePage", {{160, 4}, {161, 8}}, 144, {}, {{40, {0x0F, 0xFF, 0, 0}, {}}}, {}},
        PlanRow{"LockControlRightAfterTheDataArea", {{64, 8}}, 48, kUltralightFamily, {{16, {0xFF, 0, 0, 0}, {}}}, {}},
        PlanRow{"LockControlInTheDataArea", {{159, 8}}, 144, kUltralightFamily, {}, texts::kLockBitsInDataAreaLine},
        PlanRow{"LockControlOnTheContainer", {{12, 8}}, 144, kUltralightFamily, {}, texts::kLockBitsInDataAreaLine},
        PlanRow{"OneOfTwoLockControlsInTheDataArea",
                {{160, 12}, {100, 8}},
                144,
                kUltralightFamily,
                {},
                texts::kLockBitsInDataAreaLine},
        PlanRow{"LockControlPastPage255", {{1020, 40}}, 144, kUltralightFamily, {}, texts::kLockBitsPastLastPageLine},
        PlanRow{"Ntag213", {}, 144, kUltralightFamily, {kNtag213Lock, kNtag213Cfg}, {}},
        PlanRow{"Ntag215",
                {},
                496,
                kUltralightFamily,
                {{0x82, {0xFF, 0x00, 0x0F, 0x00}, {0x00, 0x00, 0x00, 0xFF}}, {0x84, {0x40, 0, 0, 0}, {}}},
                {}},
        PlanRow{"Ntag216",
                {},
                872,
                kUltralightFamily,
                {{0xE2, {0xFF, 0x3F, 0x7F, 0x00}, {0x00, 0x00, 0x00, 0xFF}}, {0xE4, {0x40, 0, 0, 0}, {}}},
                {}},
        // The Lock Control TLV of an NTAG213 as it leaves the factory wins
        // over the chip's layout: its bits alone.
        PlanRow{"LockControlBeforeTheChip", {{160, 12}}, 144, kUltralightFamily, {{40, {0xFF, 0x0F, 0, 0}, {}}}, {}},
        PlanRow{"NtagSizeUnderAnotherName", {}, 144, "MIFARE Ultralight C", {}, texts::kLockLayoutUnknownLine},
        PlanRow{"OtherSizeOfTheFamily", {}, 128, kUltralightFamily, {}, texts::kLockLayoutUnknownLine},
        // An Ultralight's 48 bytes end at page 15: the static lock bytes are all.
        PlanRow{"StaticLockBytesCoverAll", {}, 48, kUltralightFamily, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageBitsOnPages, AreAddedToTheBytesAsReadAndLookedForAlone) {
    const PageBits bits{40, {0xFF, 0x0F, 0x00, 0x00}, {0x00, 0x00, 0x00, 0xF0}};
    const Page read{0x01, 0x30, 0x22, 0xBD};

    EXPECT_EQ(withBits(read, bits), (Page{0xFF, 0x3F, 0x22, 0x0D}));
    EXPECT_FALSE(holdsBits(read, bits.set));
    EXPECT_TRUE(holdsBits(Page{0xFF, 0x0F, 0x00, 0x00}, bits.set));
    EXPECT_TRUE(holdsBits(Page{0xFF, 0xFF, 0x12, 0xBD}, bits.set));
    EXPECT_FALSE(holdsBits(Page{0xFF, 0x07, 0xFF, 0xFF}, bits.set));
}

// ---- Type 2 tags ----

// An NTAG21x's memory as it leaves the factory, but with `dataArea` from page
// 4 on: the UID's last byte and an internal byte in page 2, the container,
// the dynamic lock page (its reserved byte reads BD), CFG0 and CFG1 as NXP
// ships them.
struct Ntag {
    std::size_t pages;
    std::uint8_t sizeByte;
    std::uint8_t lockPage;
};
constexpr Ntag kNtag213{45, 0x12, 0x28};
constexpr Ntag kNtag215{135, 0x3E, 0x82};
constexpr Ntag kNtag216{231, 0x6D, 0xE2};
// Another chip of an NTAG213's size: no page of it keeps a byte from a write
// but pages 2 and 3.
constexpr Ntag kPlainPages{45, 0x12, 0x00};

Bytes ntagMemory(const Ntag& chip, const Bytes& dataArea = {0x03, 0x00, 0xFE}) {
    Bytes memory(chip.pages * 4, 0x00);
    auto put = [&](std::size_t page, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), &memory[page * 4]); };
    put(0, {0x04, 0xA2, 0x2B, 0x45});
    put(2, {0x80, 0x48, 0x00, 0x00});
    put(3, {0xE1, 0x10, chip.sizeByte, 0x00});
    put(4, dataArea);
    put(chip.lockPage, {0x00, 0x00, 0x00, 0xBD});
    put(chip.lockPage + 1u, {0x04, 0x00, 0x00, 0xFF});
    put(chip.lockPage + 2u, {0x00, 0x05, 0x00, 0x00});
    return memory;
}

// The memory with one page changed.
Bytes withPage(Bytes memory, std::size_t page, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), memory.begin() + static_cast<std::ptrdiff_t>(page * 4));
    return memory;
}

// The chip over the fake's memory: bits of the container and the lock bytes
// are only ever set (their writes are OR'ed in), page 2's first two bytes and
// the lock page's reserved byte stay as they are, the UID comes with GET DATA.
// Every other command as the fake card answers it.
Reply chip(FakePcsc& pcsc, std::uint8_t lockPage, const Bytes& cmd) {
    if (cmd == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}) return answer(kUid + kOk);
    if (!isPageWrite(cmd)) return pcsc.tagAnswer(cmd);
    const std::uint8_t page = cmd[3];
    if (page != 2 && page != 3 && page != lockPage) return pcsc.tagAnswer(cmd);
    for (std::size_t k = 0; k < 4; ++k) {
        if ((page == 2 && k < 2) || (page == lockPage && k == 3)) continue;
        pcsc.memory[page * 4 + k] |= cmd[5 + k];
    }
    return answer(kOk);
}

class Type2Lock : public ::testing::Test {
protected:
    explicit Type2Lock(const Ntag& ntag = kNtag213) {
        pcsc.memory = ntagMemory(ntag);
        pcsc.respond = [this, lockPage = ntag.lockPage](const Bytes& cmd) { return chip(pcsc, lockPage, cmd); };
    }
    FakePcsc pcsc;
    Console console;
    CardSession session{pcsc, console.sink()};
};

// The exchanges in full for an NTAG213 without a Lock Control TLV: the
// container read (which brings the data area's first TLVs), then each page
// read, written and read back in turn.
TEST_F(Type2Lock, LocksAnNtag213StepByStepWithReadBacks) {
    NdefWrite done = session.makeReadOnly();

    ASSERT_EQ(done.error, std::nullopt) << console.text();
    EXPECT_EQ(done.uid, kUid);
    const std::vector<Bytes> expected{
        {0xFF, 0xCA, 0x00, 0x00, 0x00},
        pageRead(3),
        pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}),
        pageRead(3),
        pageRead(2),
        pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
        pageRead(2),
        pageRead(0x28),
        pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}),
        pageRead(0x28),
        pageRead(0x2A),
        pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00}),
        pageRead(0x2A),
    };
    EXPECT_EQ(pcsc.commands, expected);
    EXPECT_EQ(pcsc.page(3), (Bytes{0xE1, 0x10, 0x12, 0x0F}));
    EXPECT_EQ(pcsc.page(2), (Bytes{0x80, 0x48, 0xFF, 0xFF}));
    EXPECT_EQ(pcsc.page(0x28), (Bytes{0xFF, 0x0F, 0x3F, 0xBD})) << "read back by its lock bits alone";
    EXPECT_EQ(pcsc.page(0x2A), (Bytes{0x40, 0x05, 0x00, 0x00}));
    EXPECT_EQ(console.text().find("Dynamic lock bits"), std::string::npos);
    EXPECT_NE(console.text().find("Tag data area: 144 bytes\n[255 214 0 3 4 225 16 18 15]\n"), std::string::npos);
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

// What each layout locks, in order, and the console line of one whose
// dynamic lock bits are not found. A second call on the locked tag finds
// every bit set and writes nothing.
struct LayoutRow {
    const char* name;
    Ntag chip;
    Bytes memory;
    std::vector<Bytes> writes;
    std::string_view line;
    Bytes atr = kUltralightAtr;
};
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class LockLayouts : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(LockLayouts, SetTheirBitsInOrderAndOnlyOnce) {
    const LayoutRow& row = GetParam();
    FakePcsc pcsc;
    pcsc.memory = row.memory;
    pcsc.cardStatus.atr = row.atr;
    pcsc.respond = [&](const Bytes& cmd) { return chip(pcsc, row.chip.lockPage, cmd); };
    Console console;
    CardSession session(pcsc, console.sink());

    ASSERT_EQ(session.makeReadOnly().error, std::nullopt) << console.text();

    EXPECT_EQ(pageWrites(pcsc), row.writes);
    const std::string text = console.text();
    if (row.line.empty()) {
        EXPECT_EQ(text.find("Dynamic lock bits"), std::string::npos) << text;
    } else {
        // After the static lock bytes' read-back, at the place of the bits.
        EXPECT_NE(text.find("\tc-apdu: ff b0 00 02 10\n\tr-apdu: 80 48 ff ff"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(std::string(row.line) + "\n")) << text;
    }

    pcsc.commands.clear();
    ASSERT_EQ(session.makeReadOnly().error, std::nullopt);
    EXPECT_EQ(pageWrites(pcsc), std::vector<Bytes>{}) << "a locked tag is not written";
}

const Bytes kFactoryLockControl{0x01, 0x03, 0xA0, 0x0C, 0x34, 0x03, 0x00, 0xFE};
Bytes ultralightCAtr() {
    Bytes atr = kUltralightAtr;
    atr[14] = 0x3A;
    return atr;
}
Bytes unknownNameAtr() {
    Bytes atr = kUltralightAtr;
    atr[14] = 0x44;
    return atr;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, LockLayouts,
    ::testing::Values(LayoutRow{"Ntag213FromTheFactory",
                                kNtag213,
                                ntagMemory(kNtag213, kFactoryLockControl),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0x28, {0xFF, 0x0F, 0x00, 0xBD})},
                                {}},
                      LayoutRow{"Ntag215",
                                kNtag215,
                                ntagMemory(kNtag215),
                                {pageWrite(3, {0xE1, 0x10, 0x3E, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0x82, {0xFF, 0x00, 0x0F, 0x00}), pageWrite(0x84, {0x40, 0x05, 0x00, 0x00})},
                                {}},
                      LayoutRow{"Ntag216",
                                kNtag216,
                                ntagMemory(kNtag216),
                                {pageWrite(3, {0xE1, 0x10, 0x6D, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0xE2, {0xFF, 0x3F, 0x7F, 0x00}), pageWrite(0xE4, {0x40, 0x05, 0x00, 0x00})},
                                {}},
                      // Behind NULL TLVs past the pages the container read brought, and
                      // its lock bits from byte 3 of page 40 into page 41, whose other
                      // bytes are written as read.
                      LayoutRow{"LockControlReadOnAndAcrossPages",
                                kPlainPages,
                                withPage(withPage(ntagMemory(kNtag213, Bytes(12, 0x00) + Bytes{0x01, 0x03, 0xA3, 0x0C,
                                                                                               0x34, 0x03, 0x00, 0xFE}),
                                                  0x28, {0x11, 0x22, 0x33, 0x00}),
                                         0x29, {0x00, 0x55, 0x66, 0x77}),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0x28, {0x11, 0x22, 0x33, 0xFF}), pageWrite(0x29, {0x0F, 0x55, 0x66, 0x77})},
                                {},
                                unknownNameAtr()},
                      LayoutRow{"LockControlInTheDataArea",
                                kNtag213,
                                ntagMemory(kNtag213, {0x01, 0x03, 0x90, 0x0C, 0x34, 0x03, 0x00, 0xFE}),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF})},
                                texts::kLockBitsInDataAreaLine},
                      LayoutRow{"UnknownSizeOfTheFamily",
                                kNtag213,
                                withPage(ntagMemory(kNtag213), 3, {0xE1, 0x10, 0x10, 0x00}),
                                {pageWrite(3, {0xE1, 0x10, 0x10, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF})},
                                texts::kLockLayoutUnknownLine},
                      LayoutRow{"NtagSizeUnderAnotherName",
                                kNtag213,
                                ntagMemory(kNtag213),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF})},
                                texts::kLockLayoutUnknownLine,
                                ultralightCAtr()},
                      LayoutRow{"Ultralight48Bytes",
                                kNtag213,
                                withPage(ntagMemory(kNtag213), 3, {0xE1, 0x10, 0x06, 0x00}),
                                {pageWrite(3, {0xE1, 0x10, 0x06, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF})},
                                {}},
                      // The read access nibble is kept: it cannot be cleared anyway.
                      LayoutRow{"ReadAccessKept",
                                kNtag213,
                                withPage(ntagMemory(kNtag213), 3, {0xE1, 0x10, 0x12, 0x80}),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x8F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}), pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00})},
                                {}},
                      LayoutRow{"ContainerReadOnlyAlready",
                                kNtag213,
                                withPage(ntagMemory(kNtag213), 3, {0xE1, 0x10, 0x12, 0x0F}),
                                {pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}), pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}),
                                 pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00})},
                                {}},
                      LayoutRow{"StaticLockBytesSetAlready",
                                kNtag213,
                                withPage(ntagMemory(kNtag213), 2, {0x80, 0x48, 0xFF, 0xFF}),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}),
                                 pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00})},
                                {}},
                      // A lock page with some bits set is written; a CFG1 with CFGLCK is not.
                      LayoutRow{"SomeLockBitsSet",
                                kNtag213,
                                withPage(withPage(ntagMemory(kNtag213), 0x28, {0xFF, 0x0F, 0x00, 0xBD}), 0x2A,
                                         {0x40, 0x05, 0x00, 0x00}),
                                {pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00})},
                                {}},
                      LayoutRow{"LockedWhole",
                                kNtag213,
                                withPage(withPage(withPage(withPage(ntagMemory(kNtag213), 3, {0xE1, 0x10, 0x12, 0x0F}),
                                                           2, {0x80, 0x48, 0xFF, 0xFF}),
                                                  0x28, {0xFF, 0x0F, 0x3F, 0xBD}),
                                         0x2A, {0x40, 0x05, 0x00, 0x00}),
                                {},
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One command of the lock answered otherwise: the `nth` (from 1) exchange
// whose first four bytes are those of `command`. The steps after it are not
// taken; those before it stay done.
struct RefusalRow {
    const char* name;
    Bytes command;
    int nth;
    Reply reply;
    std::string error;
    std::size_t writesDone;  // of page 3, page 2, page 28h, page 2Ah in turn
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class LockRefusals : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(LockRefusals, EndTheLockAtTheirStep) {
    const RefusalRow& row = GetParam();
    FakePcsc pcsc;
    pcsc.memory = ntagMemory(kNtag213);
    int seen = 0;
    pcsc.respond = [&](const Bytes& cmd) {
        if (cmd.size() >= 4 && std::equal(row.command.begin(), row.command.begin() + 4, cmd.begin()) &&
            ++seen == row.nth) {
            return row.reply;
        }
        return chip(pcsc, kNtag213.lockPage, cmd);
    };
    Console console;
    CardSession session(pcsc, console.sink());

    EXPECT_EQ(session.makeReadOnly().error, row.error);

    const std::vector<Bytes> all{pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                                 pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}), pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00})};
    const std::vector<Bytes> writes = pageWrites(pcsc);
    ASSERT_LE(writes.size(), all.size());
    EXPECT_TRUE(std::equal(writes.begin(), writes.end(), all.begin())) << "in order";
    EXPECT_EQ(writes.size(), row.writesDone);
    // Nothing after it, but the read-back of a write answered 90 00 and not kept.
    const bool notKept = isPageWrite(row.command) && row.reply.rc == SCARD_S_SUCCESS && row.reply.bytes == kOk;
    EXPECT_EQ(pcsc.commands.back(), notKept ? pageRead(row.command[3]) : row.command);
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LockRefusals,
    ::testing::Values(RefusalRow{"ContainerWriteRefused", pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), 1,
                                 answer({0x63, 0x00}), "寫入失敗: page 3 answered 63 00", 1},
                      // Answered 90 00 and not kept: the read-back says what the page holds.
                      RefusalRow{"ContainerNotKept", pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), 1, answer(kOk),
                                 "寫入失敗: page 3 reads back E1 10 12 00", 1},
                      RefusalRow{"ContainerReadBackRefused", pageRead(3), 2, answer({0x6A, 0x82}),
                                 "寫入失敗: page 3 answered 6A 82", 1},
                      RefusalRow{"StaticLockReadRefused", pageRead(2), 1, answer({0x6A, 0x82}),
                                 "寫入失敗: page 2 answered 6A 82", 1},
                      RefusalRow{"StaticLockWriteRefused", pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}), 1,
                                 answer({0x63, 0x00}), "寫入失敗: page 2 answered 63 00", 2},
                      RefusalRow{"StaticLockNotKept", pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}), 1, answer(kOk),
                                 "寫入失敗: page 2 reads back 80 48 00 00", 2},
                      RefusalRow{"LockPageReadRefused", pageRead(0x28), 1, answer({0x6A, 0x82}),
                                 "寫入失敗: page 40 answered 6A 82", 2},
                      RefusalRow{"LockPageWriteRefused", pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}), 1,
                                 answer({0x63, 0x00}), "寫入失敗: page 40 answered 63 00", 3},
                      RefusalRow{"LockPageNotKept", pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}), 1, answer(kOk),
                                 "寫入失敗: page 40 reads back 00 00 00 BD", 3},
                      RefusalRow{"ConfigWriteRefused", pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00}), 1,
                                 answer({0x63, 0x00}), "寫入失敗: page 42 answered 63 00", 4},
                      RefusalRow{"ConfigReadBackRefused", pageRead(0x2A), 2, answer({0x69, 0x82}),
                                 "寫入失敗: page 42 answered 69 82", 4},
                      RefusalRow{"LiftedAtTheContainerWrite", pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), 1,
                                 failure(kRemovedCard), kRemoved, 1},
                      RefusalRow{"LiftedAtTheLockPageWrite", pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}), 1,
                                 failure(kRemovedCard), kRemoved, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A tag lifted after its container was locked reads as read-only already;
// the next call takes the steps that are left, and the container's not again.
TEST_F(Type2Lock, TagLiftedPartWayIsFinishedByTheNextCall) {
    bool lifted = false;
    pcsc.respond = [this, &lifted](const Bytes& cmd) {
        if (cmd == pageRead(2) && !lifted) {
            lifted = true;
            return failure(kRemovedCard);
        }
        return chip(pcsc, kNtag213.lockPage, cmd);
    };

    EXPECT_EQ(session.makeReadOnly().error, kRemoved);
    EXPECT_EQ(pcsc.page(3), (Bytes{0xE1, 0x10, 0x12, 0x0F}));
    EXPECT_EQ(pcsc.page(2), (Bytes{0x80, 0x48, 0x00, 0x00}));

    pcsc.commands.clear();
    ASSERT_EQ(session.makeReadOnly().error, std::nullopt);
    EXPECT_EQ(pageWrites(pcsc),
              (std::vector<Bytes>{pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}), pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}),
                                  pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00})}));
}

// A tag lifted while the data area is read for its Lock Control TLVs is left
// as it was.
TEST_F(Type2Lock, TagLiftedBeforeTheFirstWriteIsUntouched) {
    pcsc.memory = ntagMemory(kNtag213, Bytes(16, 0x00) + kFactoryLockControl);
    const Bytes before = pcsc.memory;
    pcsc.respond = [this](const Bytes& cmd) {
        return cmd == pageRead(7) ? failure(kRemovedCard) : chip(pcsc, kNtag213.lockPage, cmd);
    };

    EXPECT_EQ(session.makeReadOnly().error, kRemoved);
    EXPECT_EQ(pcsc.memory, before);
    EXPECT_EQ(pageWrites(pcsc), std::vector<Bytes>{});
}

TEST_F(Type2Lock, ContainerOfAnotherMappingVersionIsRefusedUntouched) {
    pcsc.memory = withPage(pcsc.memory, 3, {0xE1, 0x20, 0x12, 0x00});

    EXPECT_EQ(session.makeReadOnly().error, "unsupported NDEF mapping version 2.0");
    EXPECT_EQ(pageWrites(pcsc), std::vector<Bytes>{});
}

// The write and the lock in one card cycle: the message, read back and
// closed, then the lock's steps.
TEST_F(Type2Lock, WriteWithReadOnlyLocksAfterTheReadBack) {
    const Bytes message = uriMessage("example.com");

    NdefWrite done = session.writeNdef(message, message.size(), true, true);

    ASSERT_EQ(done.error, std::nullopt) << console.text();
    EXPECT_EQ(pcsc.callsStartingWith("connect").size(), 1u) << "one card cycle";
    const auto closing = std::find(pcsc.commands.begin(), pcsc.commands.end(), Bytes{0xFF, 0x00, 0x52, 0xFF, 0xFF});
    ASSERT_NE(closing, pcsc.commands.end());
    const std::vector<Bytes> lock(closing + 1, pcsc.commands.end());
    std::vector<Bytes> lockWrites;
    std::copy_if(lock.begin(), lock.end(), std::back_inserter(lockWrites), isPageWrite);
    EXPECT_EQ(lockWrites, (std::vector<Bytes>{
                              pageWrite(3, {0xE1, 0x10, 0x12, 0x0F}), pageWrite(2, {0x80, 0x48, 0xFF, 0xFF}),
                              pageWrite(0x28, {0xFF, 0x0F, 0x3F, 0x00}), pageWrite(0x2A, {0x40, 0x05, 0x00, 0x00})}));
    // The data area is read again for the lock, as the write left it.
    EXPECT_EQ(lock.front(), pageRead(4));
    const Bytes tlv = Bytes{0x03, static_cast<std::uint8_t>(message.size())} + message;
    EXPECT_EQ(Bytes(pcsc.memory.begin() + 16, pcsc.memory.begin() + 16 + static_cast<std::ptrdiff_t>(tlv.size())), tlv);
}

TEST_F(Type2Lock, FailedWriteLeavesTheTagWritable) {
    const Bytes message = uriMessage("example.com");
    pcsc.respond = [this](const Bytes& cmd) {
        return isPageWrite(cmd) && cmd[3] == 5 ? answer({0x63, 0x00}) : chip(pcsc, kNtag213.lockPage, cmd);
    };

    NdefWrite done = session.writeNdef(message, message.size(), true, true);

    EXPECT_EQ(done.error, "寫入失敗: page 5 answered 63 00");
    EXPECT_EQ(pcsc.page(3), (Bytes{0xE1, 0x10, 0x12, 0x00}));
    EXPECT_EQ(pcsc.page(2), (Bytes{0x80, 0x48, 0x00, 0x00}));
}

TEST_F(Type2Lock, WriteWithoutReadOnlyDoesNotLock) {
    const Bytes message = uriMessage("example.com");

    ASSERT_EQ(session.writeNdef(message, message.size(), true).error, std::nullopt);
    EXPECT_EQ(pcsc.page(3), (Bytes{0xE1, 0x10, 0x12, 0x00}));
    EXPECT_EQ(pcsc.commands.back(), (Bytes{0xFF, 0x00, 0x52, 0xFF, 0xFF}));
}

TEST(ReadOnlyWithoutCard, AsksForTheCard) {
    FakePcsc pcsc;
    pcsc.connectRc = kNoSmartcard;
    Console console;
    CardSession session(pcsc, console.sink());

    NdefWrite done = session.makeReadOnly();

    EXPECT_EQ(done.error, "請將卡片放置讀卡機上");
    EXPECT_TRUE(pcsc.commands.empty());
}

// ---- Type 4 tags ----

const Bytes kIsoAtr{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
const Bytes kSelectApplication{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
const Bytes kSelectContainer{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03};
const Bytes kReadContainer{0x00, 0xB0, 0x00, 0x00, 0x0F};
const Bytes kLockUpdate{0x00, 0xD6, 0x00, 0x0E, 0x01, 0xFF};
const Bytes kLockRead{0x00, 0xB0, 0x00, 0x0E, 0x01};

// The NDEF application with its container (NDEF file E1 04 of 256 bytes,
// write access `write`): the commands of the open and of the lock; the
// container takes the update only when `writable`. `answers` overrides a
// command's answer.
struct Type4Container {
    Bytes file{0x00, 0x0F, 0x20, 0x00, 0xFF, 0x00, 0xFF, 0x04, 0x06, 0xE1, 0x04, 0x01, 0x00, 0x00, 0x00};
    bool writable = true;
    std::map<Bytes, Reply> answers;

    Reply operator()(const Bytes& cmd) {
        if (auto it = answers.find(cmd); it != answers.end()) return it->second;
        if (cmd == kSelectApplication || cmd == kSelectContainer) return answer(kOk);
        if (cmd == kReadContainer) return answer(file + kOk);
        if (cmd == kLockUpdate) {
            if (!writable) return answer({0x69, 0x82});
            file[14] = 0xFF;
            return answer(kOk);
        }
        if (cmd == kLockRead) return answer(Bytes{file[14]} + kOk);
        return answer({0x6D, 0x00});
    }
};

std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Type4Row {
    const char* name;
    std::uint8_t writeAccess;
    bool writable;
    std::map<Bytes, Reply> answers;
    std::optional<std::string> error;
    std::vector<Bytes> lockCommands;  // after the open's
    std::uint8_t after;               // the write access the container ends with
};
void PrintTo(const Type4Row& row, std::ostream* os) { *os << row.name; }

class Type4Lock : public ::testing::TestWithParam<Type4Row> {};

TEST_P(Type4Lock, SetsTheWriteAccessWhereTheContainerTakesIt) {
    const Type4Row& row = GetParam();
    FakePcsc pcsc;
    pcsc.cardStatus.atr = kIsoAtr;
    Type4Container card;
    card.file[14] = row.writeAccess;
    card.writable = row.writable;
    card.answers = row.answers;
    pcsc.respond = [&](const Bytes& cmd) {
        return cmd == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00} ? answer(kUid + kOk) : card(cmd);
    };
    Console console;
    CardSession session(pcsc, console.sink());

    EXPECT_EQ(session.makeReadOnly().error, row.error) << console.text();

    const std::vector<Bytes> open{{0xFF, 0xCA, 0x00, 0x00, 0x00}, kSelectApplication, kSelectContainer, kReadContainer};
    EXPECT_EQ(pcsc.commands, open + row.lockCommands);
    EXPECT_EQ(card.file[14], row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, Type4Lock,
    ::testing::Values(
        Type4Row{"Writable", 0x00, true, {}, std::nullopt, {kSelectContainer, kLockUpdate, kLockRead}, 0xFF},
        Type4Row{"ReadOnlyAlready", 0xFF, true, {}, std::nullopt, {}, 0xFF},
        Type4Row{"ProprietaryAccess", 0x80, true, {}, std::nullopt, {kSelectContainer, kLockUpdate, kLockRead}, 0xFF},
        Type4Row{"RefusingContainer",
                 0x00,
                 false,
                 {},
                 "tag cannot be made read-only",
                 {kSelectContainer, kLockUpdate},
                 0x00},
        Type4Row{"UpdateWarning",
                 0x00,
                 true,
                 {{kLockUpdate, answer({0x63, 0x00})}},
                 "tag cannot be made read-only",
                 {kSelectContainer, kLockUpdate},
                 0x00},
        Type4Row{"UpdateNotKept",
                 0x00,
                 true,
                 {{kLockUpdate, answer(kOk)}},
                 "寫入失敗: file E1 03 reads back 00 at offset 14",
                 {kSelectContainer, kLockUpdate, kLockRead},
                 0x00},
        Type4Row{"ReadBackRefused",
                 0x00,
                 true,
                 {{kLockRead, answer({0x69, 0x82})}},
                 "寫入失敗: file E1 03 answered 69 82",
                 {kSelectContainer, kLockUpdate, kLockRead},
                 0xFF},
        Type4Row{"LiftedAtTheUpdate",
                 0x00,
                 true,
                 {{kLockUpdate, failure(kRemovedCard)}},
                 kRemoved,
                 {kSelectContainer, kLockUpdate},
                 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- MIFARE Classic ----

// Alone, and with a write: the message is not written when its lock cannot follow.
TEST(ClassicLock, IsRefusedWithNothingWritten) {
    for (const bool withWrite : {false, true}) {
        SCOPED_TRACE(withWrite ? "write and lock" : "lock");
        vtag::Config config;
        config.type = vtag::TagType::Classic1k;
        config.classicFormat = vtag::ClassicFormat::Nfc;
        vtag::Tag tag(config);
        FakePcsc pcsc;
        pcsc.cardStatus.atr = tag.atr();
        pcsc.respond = [&tag](const Bytes& cmd) { return answer(*tag.transmit(cmd)); };
        Console console;
        CardSession session(pcsc, console.sink());
        const Bytes before = tag.memory();
        const Bytes message = uriMessage("example.com");

        EXPECT_EQ(
            withWrite ? session.writeNdef(message, message.size(), true, true).error : session.makeReadOnly().error,
            "tag cannot be made read-only");

        EXPECT_EQ(tag.memory(), before);
        for (const Bytes& cmd : pcsc.commands) EXPECT_FALSE(cmd.size() > 2 && cmd[0] == 0xFF && cmd[1] == 0xD6);
    }
}

}  // namespace
}  // namespace nfc::test
