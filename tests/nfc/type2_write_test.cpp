// Writing a Type 2 tag: page order, read-back, console trace, and the refusals
// of texts too long for the length bytes, of tags whose capability container
// forbids the write, of messages larger than the tag, and of pages the tag
// does not accept or does not keep. What the tag holds afterwards is taken
// from the fake card's memory.
#include "fake_pcsc.hpp"
#include "nfc/bytes_text.hpp"
#include "nfc/card_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace nfc::test {
namespace {

using Strings = std::vector<std::string>;

const Bytes kReadCc{0xFF, 0xB0, 0x00, 0x03, 0x10};
const Bytes kClosing{0xFF, 0x00, 0x52, 0xFF, 0xFF};
const Bytes kOk{0x90, 0x00};
const Bytes kEmptyMessagePage{0x03, 0x00, 0xD1, 0x01};
const std::string kCycleLines =
    "Found 1 readers:\n[0] Reader A\nConnecting to card in  Reader A\nCard status:\n"
    "\treader: Reader A\n\tstate: 34\n\tactive protocol: 2\n\tatr: 3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 "
    "00 00 68\n"
    "Card: MIFARE Ultralight family\n";

bool isPageCommand(const Bytes& cmd) { return cmd.size() >= 2 && cmd[0] == 0xFF && cmd[1] == 0xD6; }
bool isRead(const Bytes& cmd) { return cmd.size() == 5 && cmd[0] == 0xFF && cmd[1] == 0xB0; }

std::vector<Bytes> pageCommands(const FakePcsc& pcsc) {
    std::vector<Bytes> pages;
    for (const auto& cmd : pcsc.commands) {
        if (isPageCommand(cmd)) pages.push_back(cmd);
    }
    return pages;
}

Bytes pageCommand(std::uint8_t page, const Bytes& bytes) {
    Bytes cmd{0xFF, 0xD6, 0x00, page, 0x04};
    cmd.insert(cmd.end(), bytes.begin(), bytes.end());
    return cmd;
}
Bytes readCommand(std::uint8_t page) { return {0xFF, 0xB0, 0x00, page, 0x10}; }

// The lines a traced command prints; without an answer when the exchange failed.
std::string traceOf(const Bytes& cmd, const std::optional<Bytes>& rsp) {
    std::string lines = decimalList(cmd) + "\nTransmit:\n\tc-apdu: " + hexSpaced(cmd) + "\n";
    if (rsp) lines += "\tr-apdu: " + hexSpaced(*rsp) + "\n";
    return lines;
}

// A capability container read answer: E1 <version> <size / 8> <access>, 12
// bytes of the following pages, 90 00.
Reply container(std::uint8_t version, std::uint8_t sizeByte, std::uint8_t access) {
    Bytes rsp = capabilityContainer(sizeByte);
    rsp[1] = version;
    rsp[3] = access;
    return answer(rsp);
}

// A memory of 135 pages (an NTAG215's) with a 496-byte data area, so that the
// longest message fits.
Bytes largeMemory() {
    Bytes memory = FakePcsc::defaultMemory();
    memory.resize(135 * 4, 0x00);
    memory[3 * 4 + 2] = 0x3E;
    return memory;
}

// Answers the capability container read with `cc` and page `page` with
// `pageReply`; everything else as the card does.
std::function<Reply(const Bytes&)> script(FakePcsc& pcsc, Reply cc, int page = -1, Reply pageReply = {}) {
    return [&pcsc, cc, page, pageReply](const Bytes& cmd) {
        if (cmd == kReadCc) return cc;
        if (isPageCommand(cmd) && cmd[3] == page) return pageReply;
        return pcsc.tagAnswer(cmd);
    };
}

class Writer : public ::testing::Test {
protected:
    FakePcsc pcsc;
    Console console;
    CardSession session{pcsc, console.sink()};
};

TEST_F(Writer, WritesTheWorkedExampleWithItsTrace) {
    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(console.text(), kCycleLines +
                                  "[255 176 0 3 16]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff b0 00 03 10\n"
                                  "\tr-apdu: e1 10 12 00 03 00 fe 00 00 00 00 00 00 00 00 00 90 00\n"
                                  "Tag data area: 144 bytes\n"
                                  "[255 214 0 4 4 3 0 209 1]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 04 04 03 00 d1 01\n"
                                  "\tr-apdu: 90 00\n"
                                  "[255 214 0 5 4 4 85 4 97]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 05 04 04 55 04 61\n"
                                  "\tr-apdu: 90 00\n"
                                  "[255 214 0 6 4 98 99 254 0]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 06 04 62 63 fe 00\n"
                                  "\tr-apdu: 90 00\n"
                                  "[255 176 0 5 16]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff b0 00 05 10\n"
                                  "\tr-apdu: 04 55 04 61 62 63 fe 00 00 00 00 00 00 00 00 00 90 00\n"
                                  "[255 214 0 4 4 3 8 209 1]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 04 04 03 08 d1 01\n"
                                  "\tr-apdu: 90 00\n"
                                  "[255 176 0 4 16]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff b0 00 04 10\n"
                                  "\tr-apdu: 03 08 d1 01 04 55 04 61 62 63 fe 00 00 00 00 00 90 00\n"
                                  "\n"
                                  "\tr-apdu: 90 00\n"
                                  "Done\n");
    EXPECT_EQ(pcsc.calls, (Strings{"establish", "list 1", "connect 1 Reader A", "status 101", "transmit ff b0 00 03 10",
                                   "transmit ff d6 00 04 04 03 00 d1 01", "transmit ff d6 00 05 04 04 55 04 61",
                                   "transmit ff d6 00 06 04 62 63 fe 00", "transmit ff b0 00 05 10",
                                   "transmit ff d6 00 04 04 03 08 d1 01", "transmit ff b0 00 04 10",
                                   "transmit ff 00 52 ff ff", "disconnect 101 reset"}));
    EXPECT_EQ(Bytes(pcsc.memory.begin() + 16, pcsc.memory.begin() + 28),
              (Bytes{0x03, 0x08, 0xD1, 0x01, 0x04, 0x55, 0x04, 0x61, 0x62, 0x63, 0xFE, 0x00}));
}

// Page layout and order for texts of several lengths. The message is built by
// hand: 03, n + 5, D1 01, n + 1, 55 04, the text, FE, then 00 up to the page
// boundary. The commands are: the container read, page 4 with length 00, the
// pages after it, their reads four pages each, page 4 with the real length,
// its read, the closing command.
struct LayoutRow {
    const char* name;
    std::string text;
    std::size_t pages;
};
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class PageLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(PageLayout, WritesPageFourEmptyThenTheRestThenPageFourAndReadsEachBack) {
    const LayoutRow& row = GetParam();
    FakePcsc pcsc;
    pcsc.memory = largeMemory();
    Console console;
    CardSession session(pcsc, console.sink());

    ASSERT_EQ(session.writeNfcCard(row.text).error, std::nullopt);

    const std::size_t n = row.text.size();
    Bytes expected{0x03, static_cast<std::uint8_t>(n + 5), 0xD1, 0x01, static_cast<std::uint8_t>(n + 1), 0x55, 0x04};
    expected.insert(expected.end(), row.text.begin(), row.text.end());
    expected.push_back(0xFE);
    expected.resize(row.pages * 4, 0x00);
    auto page = [&](std::size_t i) { return Bytes(expected.begin() + 4 * i, expected.begin() + 4 * i + 4); };

    std::vector<Bytes> commands{kReadCc, pageCommand(4, kEmptyMessagePage)};
    for (std::size_t i = 1; i < row.pages; ++i) commands.push_back(pageCommand(4 + i, page(i)));
    for (std::size_t p = 5; p < 4 + row.pages; p += 4) commands.push_back(readCommand(p));
    commands.push_back(pageCommand(4, page(0)));
    commands.push_back(readCommand(4));
    commands.push_back(kClosing);
    EXPECT_EQ(pcsc.commands, commands);
    EXPECT_EQ(Bytes(pcsc.memory.begin() + 16, pcsc.memory.begin() + 16 + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PageLayout,
    ::testing::Values(LayoutRow{"Empty", "", 2},                         // one read for one page
                      LayoutRow{"FiveBytes", "abcde", 4},                // pages 5 to 7: one read
                      LayoutRow{"ThreeChineseCharacters", "讀卡機", 5},  // pages 5 to 8: one full read
                      LayoutRow{"NinePages", std::string(26, 'n'), 9},   // pages 5 to 12 and one more
                      LayoutRow{"LongestText", std::string(249, 'x'), 65}),
    [](const auto& info) { return std::string(info.param.name); });

// Before the card, only what no NDEF message could carry is refused: a text
// whose long record passes the three-byte TLV length's FFFE.
TEST(WriterLimit, TextOverTheLengthBytesIsRefusedWithoutTouchingTheService) {
    std::string chinese;
    for (int i = 0; i < 21843; ++i) chinese += "讀";  // 3 bytes each
    for (const auto& [text, error] : {std::pair{std::string(65527, 'a'), "data too long: 65527 bytes (at most 65526)"},
                                      std::pair{chinese, "data too long: 65529 bytes (at most 65526)"}}) {
        FakePcsc pcsc;
        Console console;
        CardSession session(pcsc, console.sink());

        Result result = session.writeNfcCard(text);

        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.error, error);
        EXPECT_TRUE(pcsc.calls.empty());
        EXPECT_TRUE(console.lines.empty());
    }
}

// The capability container decides whether and how much may be written: its
// mapping version, its write access and its data area, refused in that order
// before the first page. A page 3 that is refused or holds no container ends
// the write before any data page is read or written: a tag without a container
// has no data area the write could keep to. A message that fills the data area
// exactly goes without its terminator.
struct AreaRow {
    const char* name;
    Reply cc;
    std::size_t textBytes;
    std::string areaLine;
    std::optional<std::string> error;
};
void PrintTo(const AreaRow& row, std::ostream* os) { *os << row.name; }

Bytes withFirstByte(Bytes bytes, std::uint8_t first) {
    bytes[0] = first;
    return bytes;
}

class TagDataArea : public ::testing::TestWithParam<AreaRow> {};

TEST_P(TagDataArea, IsPrintedAfterTheContainerReadAndDecidesTheWrite) {
    const AreaRow& row = GetParam();
    FakePcsc pcsc;
    pcsc.memory = largeMemory();
    const Bytes before = pcsc.memory;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = script(pcsc, row.cc);

    Result result = session.writeNfcCard(std::string(row.textBytes, 'a'));

    EXPECT_EQ(result.error, row.error);
    const std::string afterCycle = console.text().substr(kCycleLines.size());
    const std::string head = traceOf(kReadCc, row.cc.bytes) + (row.areaLine.empty() ? "" : row.areaLine + "\n");
    EXPECT_TRUE(afterCycle.starts_with(head)) << afterCycle;
    EXPECT_EQ(pcsc.commands.front(), kReadCc);
    const std::size_t area = row.cc.bytes.size() > 2 ? row.cc.bytes[2] * 8u : 0;
    const std::size_t tlv = row.textBytes + 7;
    const std::size_t pages = ((tlv < area ? tlv + 1 : tlv) + 3) / 4;
    std::size_t reads = 0;
    for (const Bytes& cmd : pcsc.commands) reads += isRead(cmd);
    if (row.error) {
        EXPECT_EQ(afterCycle, head);
        EXPECT_EQ(pcsc.commands.size(), 1u) << "no page and no closing command";
        EXPECT_EQ(pcsc.memory, before);
    } else {
        EXPECT_EQ(pageCommands(pcsc).size(), pages + 1);
        EXPECT_EQ(reads, 1 + (pages - 1 + 3) / 4 + 1);
        EXPECT_TRUE(afterCycle.ends_with("Done\n"));
    }
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(
    CapabilityContainers, TagDataArea,
    ::testing::Values(
        AreaRow{"Known", answer(capabilityContainer(0x12)), 3, "Tag data area: 144 bytes", {}},
        AreaRow{"RoomForTheTerminator", answer(capabilityContainer(0x06)), 40, "Tag data area: 48 bytes", {}},
        AreaRow{"ExactFitWithoutTerminator", answer(capabilityContainer(0x06)), 41, "Tag data area: 48 bytes", {}},
        AreaRow{"OneByteTooMany", answer(capabilityContainer(0x06)), 42, "Tag data area: 48 bytes",
                "data too long for this tag: 49 bytes, the tag holds 48"},
        AreaRow{"ZeroSized", answer(capabilityContainer(0x00)), 0, "Tag data area: 0 bytes",
                "data too long for this tag: 7 bytes, the tag holds 0"},
        AreaRow{"MinorVersionOne", container(0x11, 0x12, 0x00), 3, "Tag data area: 144 bytes", {}},
        AreaRow{"MajorVersionTwo", container(0x20, 0x12, 0x00), 3, "Tag data area: 144 bytes",
                "unsupported NDEF mapping version 2.0"},
        AreaRow{"MajorVersionZero", container(0x0A, 0x12, 0x00), 3, "Tag data area: 144 bytes",
                "unsupported NDEF mapping version 0.10"},
        AreaRow{"ReadOnly", container(0x10, 0x12, 0x0F), 3, "Tag data area: 144 bytes", "tag is read-only"},
        AreaRow{"ProprietaryWriteAccess", container(0x10, 0x12, 0x01), 3, "Tag data area: 144 bytes",
                "tag is read-only"},
        AreaRow{"ReadAccessAlone", container(0x10, 0x12, 0x80), 3, "Tag data area: 144 bytes", {}},
        AreaRow{"VersionBeforeWriteAccess", container(0x20, 0x00, 0x0F), 3, "Tag data area: 0 bytes",
                "unsupported NDEF mapping version 2.0"},
        AreaRow{"WriteAccessBeforeSize", container(0x10, 0x00, 0x0F), 3, "Tag data area: 0 bytes", "tag is read-only"},
        AreaRow{"ReadRefused", answer({0x6A, 0x82}), 3, "", "寫入失敗: page 3 answered 6A 82"},
        AreaRow{"ContainerWithoutSuccess", answer({0xE1, 0x10, 0x12, 0x00, 0x63, 0x00}), 3, "",
                "寫入失敗: page 3 answered 63 00"},
        AreaRow{"TooShort", answer({0xE1, 0x10, 0x12, 0x90, 0x00}), 3, "", "寫入失敗: page 3 answered 90 00"},
        AreaRow{"FactoryBlank", answer({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x00}), 3, "",
                "unsupported card: MIFARE Ultralight family without an NFC format"},
        AreaRow{"NotNdefFormatted", answer(withFirstByte(capabilityContainer(0x12), 0x00)), 3, "",
                "unsupported card: MIFARE Ultralight family without an NFC format"},
        AreaRow{"EmptyAnswer", answer({}), 3, "", "寫入失敗: page 3 answered nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writer, FailedContainerReadEndsTheWriteWithThePcscText) {
    pcsc.respond = script(pcsc, failure(kRemovedCard));

    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.error, "scard: error(80100069): Card was removed.");
    EXPECT_EQ(console.text(), kCycleLines + traceOf(kReadCc, std::nullopt));
    EXPECT_EQ(pcsc.commands, std::vector<Bytes>{kReadCc});
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

// NULL TLVs up to the end of what the container read brought (pages 4 to 6)
// say nothing of what follows them: here a Memory Control TLV in page 7 that
// reserves bytes 24 to 27 of the data area. The write reads on to it, keeps it
// and starts the message after it, running over the reserved bytes.
TEST_F(Writer, ReadsPastNullPaddingBeforeItPlacesTheMessage) {
    const Bytes control{0x02, 0x03, 0xA0, 0x04, 0x02};  // page 10 x 4 + 0 = byte 40 of the tag, 4 bytes
    Bytes area(12, 0x00);
    area.insert(area.end(), control.begin(), control.end());
    area.insert(area.end(), {0x03, 0x00, 0xFE});
    std::copy(area.begin(), area.end(), pcsc.memory.begin() + 16);
    const Bytes reserved{0xAA, 0xBB, 0xCC, 0xDD};
    std::copy(reserved.begin(), reserved.end(), pcsc.memory.begin() + 40);
    const std::string text(20, 'r');

    Result result = session.writeNfcCard(text);

    ASSERT_EQ(result.error, std::nullopt) << console.text();
    const auto at = [&](std::size_t from, std::size_t count) {
        return Bytes(pcsc.memory.begin() + static_cast<std::ptrdiff_t>(from),
                     pcsc.memory.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    EXPECT_EQ(at(16, 12), Bytes(12, 0x00));
    EXPECT_EQ(at(28, 5), control);
    EXPECT_EQ(at(40, 4), reserved);
    // 03 19 D1 01 15 55 04, the text, FE: from byte 33, over bytes 40 to 43.
    Bytes tlv{0x03, 0x19, 0xD1, 0x01, 0x15, 0x55, 0x04};
    tlv.insert(tlv.end(), text.begin(), text.end());
    tlv.push_back(0xFE);
    Bytes stored = at(33, 7);
    const Bytes after = at(44, tlv.size() - 7);
    stored.insert(stored.end(), after.begin(), after.end());
    EXPECT_EQ(stored, tlv);
    EXPECT_EQ(pcsc.commands[1], readCommand(7)) << "the read after the container's";
}

// Page 5 of "abc" is the second page written; its lines are printed in full,
// then the write stops: no page 6, no closing command, and page 4 still
// announces the empty message.
struct RefusalRow {
    const char* name;
    Bytes answer;
    std::string error;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class RefusedPage : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusedPage, StopsTheWriteAfterItsLines) {
    const RefusalRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = script(pcsc, answer(capabilityContainer(0x12)), 5, answer(row.answer));

    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(console.text(), kCycleLines + traceOf(kReadCc, capabilityContainer(0x12)) + "Tag data area: 144 bytes\n" +
                                  traceOf(pageCommand(4, kEmptyMessagePage), kOk) +
                                  traceOf(pageCommand(5, {0x04, 0x55, 0x04, 0x61}), row.answer));
    EXPECT_EQ(pageCommands(pcsc).size(), 2u);
    EXPECT_NE(pcsc.commands.back(), kClosing);
    EXPECT_EQ(pcsc.page(4), kEmptyMessagePage);
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedPage,
                         ::testing::Values(RefusalRow{"Warning", {0x63, 0x00}, "寫入失敗: page 5 answered 63 00"},
                                           RefusalRow{
                                               "DataAndError", {0x01, 0x6A, 0x82}, "寫入失敗: page 5 answered 6A 82"},
                                           RefusalRow{"OneByte", {0x90}, "寫入失敗: page 5 answered 90"},
                                           RefusalRow{"Empty", {}, "寫入失敗: page 5 answered nothing"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page the tag acknowledges but does not keep as sent. The `nth` write of
// `page` is answered 90 00 and leaves `stored` in the memory (nothing when
// none). The old content of the pages is AA BB CC <page>, so that a page left
// as it was shows.
struct ReadBackRow {
    const char* name;
    std::string text;
    std::uint8_t page;
    int nth;
    std::optional<Bytes> stored;
    std::string error;
    std::size_t pageFourWrites;  // 3: the empty page 4 written again after its read-back
};
void PrintTo(const ReadBackRow& row, std::ostream* os) { *os << row.name; }

class ReadBackDifference : public ::testing::TestWithParam<ReadBackRow> {};

TEST_P(ReadBackDifference, EndsTheWriteWithTheFirstDifferingPageAndLeavesAnEmptyMessage) {
    const ReadBackRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    for (std::uint8_t p = 4; p < 40; ++p) {
        std::copy_n(Bytes{0xAA, 0xBB, 0xCC, p}.begin(), 4, pcsc.memory.begin() + 4 * p);
    }
    std::map<std::uint8_t, int> writes;
    pcsc.respond = [&](const Bytes& cmd) {
        if (isPageCommand(cmd) && cmd[3] == row.page && ++writes[cmd[3]] == row.nth) {
            if (row.stored) std::copy(row.stored->begin(), row.stored->end(), pcsc.memory.begin() + 4 * row.page);
            return answer(kOk);
        }
        return pcsc.tagAnswer(cmd);
    };

    Result result = session.writeNfcCard(row.text);

    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(pcsc.page(4), kEmptyMessagePage) << "page 4 announces no message";
    std::size_t pageFour = 0;
    for (const Bytes& cmd : pageCommands(pcsc)) pageFour += cmd[3] == 4;
    EXPECT_EQ(pageFour, row.pageFourWrites);
    if (row.pageFourWrites == 3) {
        EXPECT_EQ(pcsc.commands.back(), pageCommand(4, kEmptyMessagePage));
        EXPECT_TRUE(console.text().ends_with(traceOf(pageCommand(4, kEmptyMessagePage), kOk))) << console.text();
    } else {
        EXPECT_TRUE(isRead(pcsc.commands.back()));
    }
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset") << "no closing command";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ReadBackDifference,
    ::testing::Values(
        // "abc": pages 4 to 6; 30 characters: pages 4 to 13.
        ReadBackRow{"DroppedLastPage", "abc", 6, 1, std::nullopt, "寫入失敗: page 6 reads back AA BB CC 06", 1},
        ReadBackRow{"OneByteWrong", "abc", 5, 1, Bytes{0x04, 0x55, 0x04, 0x62},
                    "寫入失敗: page 5 reads back 04 55 04 62", 1},
        ReadBackRow{"DroppedPageInTheSecondRead", std::string(30, 'q'), 11, 1, std::nullopt,
                    "寫入失敗: page 11 reads back AA BB CC 0B", 1},
        ReadBackRow{"DroppedLastPageAlone", std::string(30, 'q'), 13, 1, std::nullopt,
                    "寫入失敗: page 13 reads back AA BB CC 0D", 1},
        ReadBackRow{"PageFourLengthDropped", "abc", 4, 2, std::nullopt, "寫入失敗: page 4 reads back 03 00 D1 01", 3},
        ReadBackRow{"PageFourLengthWrong", "abc", 4, 2, Bytes{0x03, 0x09, 0xD1, 0x01},
                    "寫入失敗: page 4 reads back 03 09 D1 01", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A read of the read-back that fails or is refused ends the write like a page.
struct ReadFailureRow {
    const char* name;
    std::uint8_t page;  // the read's first page
    Reply reply;
    std::string error;
};
void PrintTo(const ReadFailureRow& row, std::ostream* os) { *os << row.name; }

class ReadBackFailure : public ::testing::TestWithParam<ReadFailureRow> {};

TEST_P(ReadBackFailure, EndsTheWriteWithoutClosingCommand) {
    const ReadFailureRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = [&](const Bytes& cmd) { return cmd == readCommand(row.page) ? row.reply : pcsc.tagAnswer(cmd); };

    Result result = session.writeNfcCard(std::string(30, 'q'));  // pages 4 to 13

    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(pcsc.commands.back(), readCommand(row.page));
    const std::optional<Bytes> shown = row.reply.rc == SCARD_S_SUCCESS ? std::optional(row.reply.bytes) : std::nullopt;
    EXPECT_TRUE(console.text().ends_with(traceOf(readCommand(row.page), shown))) << console.text();
    std::size_t pageFour = 0;
    for (const Bytes& cmd : pageCommands(pcsc)) pageFour += cmd[3] == 4;
    EXPECT_EQ(pageFour, row.page == 4 ? 2u : 1u) << "no rewrite of page 4 without a difference";
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadBackFailure,
    ::testing::Values(
        ReadFailureRow{"FirstReadRefused", 5, answer({0x6A, 0x82}), "寫入失敗: page 5 answered 6A 82"},
        ReadFailureRow{"SecondReadRefusedWithData", 9, answer({0x01, 0x02, 0x63, 0x00}),
                       "寫入失敗: page 9 answered 63 00"},
        ReadFailureRow{"ShortAnswer", 13, answer({0x00, 0x00, 0x90, 0x00}), "寫入失敗: page 13 answered 90 00"},
        ReadFailureRow{"EmptyAnswer", 5, answer({}), "寫入失敗: page 5 answered nothing"},
        ReadFailureRow{"CardLiftedDuringARead", 9, failure(kRemovedCard), "scard: error(80100069): Card was removed."},
        ReadFailureRow{"CardLiftedDuringPageFoursRead", 4, failure(kRemovedCard),
                       "scard: error(80100069): Card was removed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writer, CardLiftedMidWriteEndsWithThePcscText) {
    pcsc.respond = script(pcsc, answer(capabilityContainer(0x12)), 5, failure(kRemovedCard));

    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.error, "scard: error(80100069): Card was removed.");
    EXPECT_EQ(console.text(), kCycleLines + traceOf(kReadCc, capabilityContainer(0x12)) + "Tag data area: 144 bytes\n" +
                                  traceOf(pageCommand(4, kEmptyMessagePage), kOk) +
                                  traceOf(pageCommand(5, {0x04, 0x55, 0x04, 0x61}), std::nullopt));
    EXPECT_EQ(pageCommands(pcsc).size(), 2u);
    EXPECT_NE(pcsc.commands.back(), kClosing);
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

TEST_F(Writer, ClosingCommandAnswerIsShownNotJudged) {
    pcsc.respond = [this](const Bytes& cmd) { return cmd == kClosing ? answer({0x63, 0x00}) : pcsc.tagAnswer(cmd); };

    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(console.text().ends_with("90 00\n\n\tr-apdu: 63 00\nDone\n"));
}

// The write was read back before the closing command: a failed exchange of it
// is shown and cannot make the write a failure.
TEST_F(Writer, FailedClosingCommandLeavesTheVerifiedWriteASuccess) {
    pcsc.respond = [this](const Bytes& cmd) { return cmd == kClosing ? failure(kNotTransacted) : pcsc.tagAnswer(cmd); };

    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(pageCommands(pcsc).size(), 4u);
    EXPECT_TRUE(
        console.text().ends_with(traceOf(readCommand(4), Bytes{0x03, 0x08, 0xD1, 0x01, 0x04, 0x55, 0x04, 0x61, 0x62,
                                                               0x63, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00}) +
                                 "\nClosing command: scard: error(80100016): Transaction failed.\nDone\n"))
        << console.text();
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

}  // namespace
}  // namespace nfc::test
