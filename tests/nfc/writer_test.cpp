// The NDEF URI writer: page layout, console trace, and the refusals of texts
// too long for the length bytes, of messages larger than the tag, and of
// pages the tag does not accept.
#include "fake_pcsc.hpp"
#include "nfc/card_module.hpp"

#include <gtest/gtest.h>

namespace nfc::test {
namespace {

using Strings = std::vector<std::string>;

const Bytes kReadCc{0xFF, 0xB0, 0x00, 0x03, 0x10};
const Bytes kClosing{0xFF, 0x00, 0x52, 0xFF, 0xFF};
const Bytes kOk{0x90, 0x00};
const std::string kCycleLines =
    "Found 1 readers:\n[0] Reader A\nConnecting to card in  Reader A\nCard status:\n"
    "\treader: Reader A\n\tstate: 34\n\tactive protocol: 2\n\tatr: 3b 8f 80 01\n";

bool isPageCommand(const Bytes& cmd) {
    return cmd.size() >= 2 && cmd[0] == 0xFF && cmd[1] == 0xD6;
}

std::vector<Bytes> pageCommands(const FakePcsc& pcsc) {
    std::vector<Bytes> pages;
    for (const auto& cmd : pcsc.commands) {
        if (isPageCommand(cmd)) pages.push_back(cmd);
    }
    return pages;
}

// Answers the capability container read with `cc` and page `page` with
// `pageReply`; everything else with 90 00.
std::function<Reply(const Bytes&)> script(Reply cc, int page = -1, Reply pageReply = {}) {
    return [=](const Bytes& cmd) {
        if (cmd == kReadCc) return cc;
        if (isPageCommand(cmd) && cmd[3] == page) return pageReply;
        return answer(kOk);
    };
}

class Writer : public ::testing::Test {
protected:
    FakePcsc pcsc;
    Console console;
    CardModule module{pcsc, console.sink()};
};

TEST_F(Writer, WritesTheWorkedExampleWithItsTrace) {
    Result result = module.writeNfcCard("abc");

    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(console.text(), kCycleLines +
                                  "Tag data area: 144 bytes\n"
                                  "[255 214 0 4 4 3 8 209 1]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 04 04 03 08 d1 01\n"
                                  "\tr-apdu: 90 00\n"
                                  "[255 214 0 5 4 4 85 4 97]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 05 04 04 55 04 61\n"
                                  "\tr-apdu: 90 00\n"
                                  "[255 214 0 6 4 98 99 254 0]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff d6 00 06 04 62 63 fe 00\n"
                                  "\tr-apdu: 90 00\n"
                                  "\n"
                                  "\tr-apdu: 90 00\n"
                                  "Done\n");
    EXPECT_EQ(pcsc.calls, (Strings{"establish", "list 1", "connect 1 Reader A", "status 101",
                                   "transmit ff b0 00 03 10",
                                   "transmit ff d6 00 04 04 03 08 d1 01",
                                   "transmit ff d6 00 05 04 04 55 04 61",
                                   "transmit ff d6 00 06 04 62 63 fe 00",
                                   "transmit ff 00 52 ff ff", "disconnect 101 reset"}));
}

// Page layout for texts of several lengths. The whole payload is compared
// with the message built by hand: 03, n + 5, D1 01, n + 1, 55 04, the text,
// FE, then 00 up to the page boundary.
struct LayoutRow {
    const char* name;
    std::string text;
    std::size_t pages;
    Bytes firstCommand;
    Bytes lastCommand;
};
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class PageLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(PageLayout, WritesConsecutivePagesFromFour) {
    const LayoutRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardModule module(pcsc, console.sink());
    pcsc.respond = script(answer({0x6A, 0x82}));  // data area unknown: no limit

    ASSERT_EQ(module.writeNfcCard(row.text).error, std::nullopt);

    const std::vector<Bytes> pages = pageCommands(pcsc);
    ASSERT_EQ(pages.size(), row.pages);
    EXPECT_EQ(pages.front(), row.firstCommand);
    EXPECT_EQ(pages.back(), row.lastCommand);

    const std::size_t n = row.text.size();
    Bytes expected{0x03, static_cast<std::uint8_t>(n + 5), 0xD1, 0x01,
                   static_cast<std::uint8_t>(n + 1), 0x55, 0x04};
    expected.insert(expected.end(), row.text.begin(), row.text.end());
    expected.push_back(0xFE);
    expected.resize(row.pages * 4, 0x00);
    Bytes written;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ASSERT_EQ(pages[i].size(), 9u);
        EXPECT_EQ(Bytes(pages[i].begin(), pages[i].begin() + 5),
                  (Bytes{0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(4 + i), 0x04}));
        written.insert(written.end(), pages[i].begin() + 5, pages[i].end());
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(pcsc.commands.back(), kClosing);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PageLayout,
    ::testing::Values(
        LayoutRow{"Empty", "", 2, {0xFF, 0xD6, 0x00, 0x04, 0x04, 0x03, 0x05, 0xD1, 0x01},
                  {0xFF, 0xD6, 0x00, 0x05, 0x04, 0x01, 0x55, 0x04, 0xFE}},
        LayoutRow{"FiveBytes", "abcde", 4, {0xFF, 0xD6, 0x00, 0x04, 0x04, 0x03, 0x0A, 0xD1, 0x01},
                  {0xFF, 0xD6, 0x00, 0x07, 0x04, 0xFE, 0x00, 0x00, 0x00}},
        LayoutRow{"ThreeChineseCharacters", "讀卡機", 5,
                  {0xFF, 0xD6, 0x00, 0x04, 0x04, 0x03, 0x0E, 0xD1, 0x01},
                  {0xFF, 0xD6, 0x00, 0x08, 0x04, 0xFE, 0x00, 0x00, 0x00}},
        LayoutRow{"LongestText", std::string(249, 'x'), 65,
                  {0xFF, 0xD6, 0x00, 0x04, 0x04, 0x03, 0xFE, 0xD1, 0x01},
                  {0xFF, 0xD6, 0x00, 68, 0x04, 0xFE, 0x00, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterLimit, TextOverTheLengthBytesIsRefusedWithoutTouchingTheService) {
    std::string chinese;
    for (int i = 0; i < 84; ++i) chinese += "讀";  // 3 bytes each
    for (const auto& [text, error] :
         {std::pair{std::string(250, 'a'), "data too long: 250 bytes (at most 249)"},
          std::pair{chinese, "data too long: 252 bytes (at most 249)"}}) {
        FakePcsc pcsc;
        Console console;
        CardModule module(pcsc, console.sink());

        Result result = module.writeNfcCard(text);

        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.error, error);
        EXPECT_TRUE(pcsc.calls.empty());
        EXPECT_TRUE(console.lines.empty());
    }
}

// The capability container decides the data area; a message that does not
// fit is refused before the first page.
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

TEST_P(TagDataArea, IsPrintedBeforeThePagesAndBoundsTheMessage) {
    const AreaRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardModule module(pcsc, console.sink());
    pcsc.respond = script(row.cc);

    Result result = module.writeNfcCard(std::string(row.textBytes, 'a'));

    EXPECT_EQ(result.error, row.error);
    const std::string afterCycle = console.text().substr(kCycleLines.size());
    EXPECT_TRUE(afterCycle.starts_with(row.areaLine + "\n")) << afterCycle;
    EXPECT_EQ(pcsc.commands.front(), kReadCc);
    if (row.error) {
        EXPECT_EQ(afterCycle, row.areaLine + "\n");
        EXPECT_EQ(pcsc.commands.size(), 1u) << "no page and no closing command";
    } else {
        EXPECT_EQ(pageCommands(pcsc).size(), (row.textBytes + 8 + 3) / 4);
        EXPECT_TRUE(afterCycle.ends_with("Done\n"));
    }
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(
    CapabilityContainers, TagDataArea,
    ::testing::Values(
        AreaRow{"Known", answer(capabilityContainer(0x12)), 3, "Tag data area: 144 bytes", {}},
        AreaRow{"ExactFit", answer(capabilityContainer(0x06)), 40, "Tag data area: 48 bytes", {}},
        AreaRow{"OneByteTooMany", answer(capabilityContainer(0x06)), 41,
                "Tag data area: 48 bytes",
                "data too long for this tag: 49 bytes, the tag holds 48"},
        AreaRow{"ZeroSized", answer(capabilityContainer(0x00)), 0, "Tag data area: 0 bytes",
                "data too long for this tag: 8 bytes, the tag holds 0"},
        AreaRow{"ReadRefused", answer({0x6A, 0x82}), 249, "Tag data area: unknown", {}},
        AreaRow{"ContainerWithoutSuccess", answer({0xE1, 0x10, 0x01, 0x00, 0x63, 0x00}), 41,
                "Tag data area: unknown", {}},
        AreaRow{"TooShort", answer({0xE1, 0x10, 0x01, 0x90, 0x00}), 41,
                "Tag data area: unknown", {}},
        AreaRow{"NotNdefFormatted", answer(withFirstByte(capabilityContainer(0x01), 0x00)), 41,
                "Tag data area: unknown", {}},
        AreaRow{"EmptyAnswer", answer({}), 41, "Tag data area: unknown", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writer, FailedContainerReadEndsTheWriteWithThePcscText) {
    pcsc.respond = script(failure(kRemovedCard));

    Result result = module.writeNfcCard("abc");

    EXPECT_EQ(result.error, "scard: error(80100069): Card was removed.");
    EXPECT_EQ(console.text(), kCycleLines);
    EXPECT_EQ(pcsc.commands, std::vector<Bytes>{kReadCc});
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

// Page 5 of "abc" is the second page; its lines are printed in full, then
// the write stops: no page 6, no closing command.
const std::string kPageFourLines =
    "[255 214 0 4 4 3 8 209 1]\nTransmit:\n\tc-apdu: ff d6 00 04 04 03 08 d1 01\n"
    "\tr-apdu: 90 00\n";
const std::string kPageFiveHead =
    "[255 214 0 5 4 4 85 4 97]\nTransmit:\n\tc-apdu: ff d6 00 05 04 04 55 04 61\n";

struct RefusalRow {
    const char* name;
    Bytes answer;
    std::string shown;  // the r-apdu line's bytes
    std::string error;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class RefusedPage : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusedPage, StopsTheWriteAfterItsLines) {
    const RefusalRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardModule module(pcsc, console.sink());
    pcsc.respond = script(answer(capabilityContainer(0x12)), 5, answer(row.answer));

    Result result = module.writeNfcCard("abc");

    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(console.text(), kCycleLines + "Tag data area: 144 bytes\n" + kPageFourLines +
                                  kPageFiveHead + "\tr-apdu: " + row.shown + "\n");
    EXPECT_EQ(pageCommands(pcsc).size(), 2u);
    EXPECT_NE(pcsc.commands.back(), kClosing);
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedPage,
    ::testing::Values(
        RefusalRow{"Warning", {0x63, 0x00}, "63 00", "寫入失敗: page 5 answered 63 00"},
        RefusalRow{"DataAndError", {0x01, 0x6A, 0x82}, "01 6a 82",
                   "寫入失敗: page 5 answered 6A 82"},
        RefusalRow{"OneByte", {0x90}, "90", "寫入失敗: page 5 answered 90"},
        RefusalRow{"Empty", {}, "", "寫入失敗: page 5 answered nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writer, CardLiftedMidWriteEndsWithThePcscText) {
    pcsc.respond = script(answer(capabilityContainer(0x12)), 5, failure(kRemovedCard));

    Result result = module.writeNfcCard("abc");

    EXPECT_EQ(result.error, "scard: error(80100069): Card was removed.");
    EXPECT_EQ(console.text(),
              kCycleLines + "Tag data area: 144 bytes\n" + kPageFourLines + kPageFiveHead);
    EXPECT_EQ(pageCommands(pcsc).size(), 2u);
    EXPECT_NE(pcsc.commands.back(), kClosing);
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

TEST_F(Writer, ClosingCommandAnswerIsShownNotJudged) {
    pcsc.respond = [](const Bytes& cmd) {
        if (cmd == kReadCc) return answer(capabilityContainer(0x12));
        return answer(cmd == kClosing ? Bytes{0x63, 0x00} : kOk);
    };

    Result result = module.writeNfcCard("abc");

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(console.text().ends_with("\tr-apdu: 90 00\n\n\tr-apdu: 63 00\nDone\n"));
}

TEST_F(Writer, FailedClosingCommandEndsWithThePcscTextAfterAllPages) {
    pcsc.respond = [](const Bytes& cmd) {
        if (cmd == kReadCc) return answer(capabilityContainer(0x12));
        return cmd == kClosing ? failure(kNotTransacted) : answer(kOk);
    };

    Result result = module.writeNfcCard("abc");

    EXPECT_EQ(result.error, "scard: error(80100016): Transaction failed.");
    EXPECT_EQ(pageCommands(pcsc).size(), 3u);
    EXPECT_TRUE(console.text().ends_with("\tc-apdu: ff d6 00 06 04 62 63 fe 00\n\tr-apdu: 90 00\n"));
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

}  // namespace
}  // namespace nfc::test
