// The one reader of tag memory: what it takes of each answer, when it asks
// again with another length and keeps it, and that no read starts beyond the
// tag's last page; then the tag read and the write over readers that answer
// one page per read or take Le 04 alone.
#include "fake_pcsc.hpp"
#include "nfc/card_session.hpp"
#include "nfc/type2/tag_memory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nfc::test {
namespace {

Bytes withSuccess(std::size_t dataBytes) {
    Bytes rsp(dataBytes, 0xAB);
    rsp.push_back(0x90);
    rsp.push_back(0x00);
    return rsp;
}

struct RetryRow {
    const char* name;
    std::size_t wanted;            // what the caller asks for at most
    std::vector<Bytes> answers;    // to the reads, in order
    std::vector<std::uint8_t> le;  // the Le of each read sent
    std::size_t taken;             // data bytes taken; 0: refused
    std::size_t lengthAfter;       // the card cycle's read length afterwards
};
void PrintTo(const RetryRow& row, std::ostream* os) { *os << row.name; }

class ReadAnswers : public ::testing::TestWithParam<RetryRow> {};

TEST_P(ReadAnswers, AreTakenAskedAgainOrRefused) {
    const RetryRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    std::size_t next = 0;
    pcsc.respond = [&](const Bytes&) { return answer(next < row.answers.size() ? row.answers[next++] : Bytes{}); };
    const CardHandle handle{101, SCARD_PROTOCOL_T1};
    const Sink sink = console.sink();
    CardLink card(pcsc, handle, sink);
    TagMemory memory(card);

    CardAnswer read = memory.read(9, row.wanted);

    std::vector<std::uint8_t> sent;
    for (const Bytes& cmd : pcsc.commands) {
        ASSERT_EQ(Bytes(cmd.begin(), cmd.end() - 1), (Bytes{0xFF, 0xB0, 0x00, 0x09})) << "the same read each time";
        sent.push_back(cmd.back());
    }
    EXPECT_EQ(sent, row.le);
    EXPECT_EQ(read.failure, std::nullopt);
    if (row.taken) {
        EXPECT_EQ(read.refusal, std::nullopt);
        EXPECT_EQ(read.data.size(), row.taken);
    } else {
        ASSERT_NE(read.refusal, std::nullopt);
        EXPECT_EQ(*read.refusal, row.answers.at(row.le.size() - 1)) << "the last answer is the refusal";
        EXPECT_TRUE(read.data.empty());
    }
    EXPECT_EQ(memory.readLength(), row.lengthAfter);
    // Each exchange is traced on its own: four lines each.
    EXPECT_EQ(console.lines.size(), 4 * row.le.size());
}

const Bytes kWrongLength{0x67, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadAnswers,
    ::testing::Values(RetryRow{"FourPages", 16, {withSuccess(16)}, {0x10}, 16, 16},
                      RetryRow{"OnePageWhateverLeAsked", 16, {withSuccess(4)}, {0x10}, 4, 16},
                      RetryRow{"TwoPages", 16, {withSuccess(8)}, {0x10}, 8, 16},
                      RetryRow{"ThreePages", 16, {withSuccess(12)}, {0x10}, 12, 16},
                      RetryRow{"MoreThanAskedIsCut", 8, {withSuccess(16)}, {0x08}, 8, 16},
                      RetryRow{"MoreThanSixteenIsCut", 16, {withSuccess(20)}, {0x10}, 16, 16},
                      RetryRow{"WrongLength", 16, {kWrongLength, withSuccess(4)}, {0x10, 0x04}, 4, 4},
                      RetryRow{"FunctionNotSupported", 16, {{0x6A, 0x81}, withSuccess(4)}, {0x10, 0x04}, 4, 4},
                      RetryRow{"IncorrectParameters", 16, {{0x6A, 0x86}, withSuccess(4)}, {0x10, 0x04}, 4, 4},
                      RetryRow{"WrongLeNamesEight", 16, {{0x6C, 0x08}, withSuccess(8)}, {0x10, 0x08}, 8, 8},
                      RetryRow{"WrongLeNamesTwelve", 16, {{0x6C, 0x0C}, withSuccess(12)}, {0x10, 0x0C}, 12, 12},
                      RetryRow{"WrongLeNotWholePages", 16, {{0x6C, 0x05}, withSuccess(4)}, {0x10, 0x04}, 4, 4},
                      RetryRow{"WrongLeBeyondSixteen", 16, {{0x6C, 0x20}, withSuccess(4)}, {0x10, 0x04}, 4, 4},
                      RetryRow{"WrongLeZero", 16, {{0x6C, 0x00}, withSuccess(4)}, {0x10, 0x04}, 4, 4},
                      RetryRow{"ShorterReadRetriedToo", 8, {kWrongLength, withSuccess(4)}, {0x08, 0x04}, 4, 4},
                      RetryRow{
                          "WrongLeNamingMoreIsCutToTheWanted", 8, {{0x6C, 0x10}, withSuccess(16)}, {0x08, 0x10}, 8, 16},
                      RetryRow{"PageLengthReadNotAskedAgain", 4, {kWrongLength}, {0x04}, 0, 16},
                      RetryRow{"RetryRefusedToo", 16, {kWrongLength, kWrongLength}, {0x10, 0x04}, 0, 4},
                      RetryRow{"RetryAnsweredOddLength", 16, {kWrongLength, withSuccess(3)}, {0x10, 0x04}, 0, 4},
                      RetryRow{"OddLength", 16, {withSuccess(6)}, {0x10}, 0, 16},
                      RetryRow{"OneByte", 16, {withSuccess(1)}, {0x10}, 0, 16},
                      RetryRow{"SuccessWithoutData", 16, {withSuccess(0)}, {0x10}, 0, 16},
                      RetryRow{"NotFound", 16, {{0x6A, 0x82}}, {0x10}, 0, 16},
                      RetryRow{"Warning", 16, {{0x63, 0x00}}, {0x10}, 0, 16},
                      RetryRow{"DataWithAnError", 16, {{0x01, 0x02, 0x03, 0x04, 0x69, 0x82}}, {0x10}, 0, 16},
                      RetryRow{"Nothing", 16, {{}}, {0x10}, 0, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TagMemory, KeepsTheRetriedLengthForTheRestOfTheCardCycle) {
    FakePcsc pcsc;
    Console console;
    pcsc.respond = [](const Bytes& cmd) { return answer(cmd[4] == 0x04 ? withSuccess(4) : Bytes{0x67, 0x00}); };
    const CardHandle handle{101, SCARD_PROTOCOL_T1};
    const Sink sink = console.sink();
    CardLink card(pcsc, handle, sink);
    TagMemory memory(card);

    EXPECT_EQ(memory.read(4, 16).data.size(), 4u);
    EXPECT_EQ(memory.read(5, 16).data.size(), 4u);
    EXPECT_EQ(memory.read(6, 8).data.size(), 4u);
    EXPECT_EQ(pcsc.calls, (std::vector<std::string>{"transmit ff b0 00 04 10", "transmit ff b0 00 04 04",
                                                    "transmit ff b0 00 05 04", "transmit ff b0 00 06 04"}));
}

TEST(TagMemory, NoReadStartsBeyondTheLastPageTheContainerGives) {
    FakePcsc pcsc;  // container E1 10 12 00: 144 bytes, pages 4 to 39
    Console console;
    const CardHandle handle{101, SCARD_PROTOCOL_T1};
    const Sink sink = console.sink();
    CardLink card(pcsc, handle, sink);
    TagMemory memory(card);

    ContainerRead cc = memory.readContainer();
    ASSERT_TRUE(cc.container);
    EXPECT_EQ(cc.container->lastPage(), 39);
    EXPECT_EQ(memory.read(39, 16).data.size(), 16u);
    EXPECT_THROW(memory.read(40, 4), std::logic_error);
    EXPECT_EQ(pcsc.commands.size(), 2u) << "the read beyond was never sent";
}

// A reader in front of the fake's tag memory: four pages per read, one page
// whatever Le says, or Le 04 alone (67 00 to any other).
enum class Reader { Standard, OnePage, PageLength };

std::function<Reply(const Bytes&)> reader(FakePcsc& pcsc, Reader kind) {
    return [&pcsc, kind](const Bytes& cmd) {
        if (cmd.size() != 5 || cmd[1] != 0xB0) return pcsc.tagAnswer(cmd);
        const std::size_t page = cmd[3];
        if (page * 4 >= pcsc.memory.size()) return answer({0x6A, 0x82});
        if (kind == Reader::PageLength && cmd[4] != 0x04) return answer({0x67, 0x00});
        const std::size_t length = kind == Reader::OnePage ? 4 : cmd[4];
        Bytes rsp;
        for (std::size_t k = 0; k < length; ++k) rsp.push_back(pcsc.memory[(page * 4 + k) % pcsc.memory.size()]);
        rsp.push_back(0x90);
        rsp.push_back(0x00);
        return answer(rsp);
    };
}

struct ReaderRow {
    const char* name;
    Reader kind;
};
void PrintTo(const ReaderRow& row, std::ostream* os) { *os << row.name; }

class EveryReader : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(EveryReader, WritesAndReadsBackEveryPage) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = reader(pcsc, GetParam().kind);
    const std::string text(40, 'w');  // pages 4 to 15

    ASSERT_EQ(session.writeNfcCard(text).error, std::nullopt) << console.text();
    for (const Bytes& cmd : pcsc.commands) {
        if (cmd[1] == 0xB0) {
            EXPECT_LE(cmd[3], 39) << "a read beyond the data area";
        }
    }

    TagRead read = session.readNfcCard();
    EXPECT_EQ(read.result.error, std::nullopt);
    EXPECT_EQ(read.result.text, "https://" + text);
}

TEST_P(EveryReader, CatchesAPageAcknowledgedButNotStored) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    auto tag = reader(pcsc, GetParam().kind);
    pcsc.respond = [&](const Bytes& cmd) {
        if (cmd.size() == 9 && cmd[1] == 0xD6 && cmd[3] == 14) return answer({0x90, 0x00});  // dropped
        return tag(cmd);
    };

    Result result = session.writeNfcCard(std::string(40, 'w'));

    EXPECT_EQ(result.error, "寫入失敗: page 14 reads back 00 00 00 00");
    EXPECT_EQ(pcsc.page(4), (Bytes{0x03, 0x00, 0xD1, 0x01})) << "page 4 announces no message";
}

TEST_P(EveryReader, ReadsAnEmptyTagToTheEndOfItsDataAreaAndNoFurther) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.memory[16] = 0x00;  // no message: every page of the data area is read
    pcsc.memory[17] = 0x00;
    pcsc.memory[18] = 0x00;
    pcsc.respond = reader(pcsc, GetParam().kind);

    EXPECT_EQ(session.readNfcCard().result.error, "no NDEF message on the tag");
    for (const Bytes& cmd : pcsc.commands) {
        if (cmd[1] != 0xB0 || cmd[3] < 4) continue;
        EXPECT_LE(cmd[3], 39) << "a read beyond the data area";
        EXPECT_LE((cmd[3] - 4) * 4 + cmd[4], 144u) << "a read asking past the data area";
    }
    EXPECT_EQ(pcsc.commands.back()[3], GetParam().kind == Reader::Standard ? 36 : 39);
}

INSTANTIATE_TEST_SUITE_P(Readers, EveryReader,
                         ::testing::Values(ReaderRow{"FourPagesPerRead", Reader::Standard},
                                           ReaderRow{"OnePagePerRead", Reader::OnePage},
                                           ReaderRow{"PageLengthOnly", Reader::PageLength}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc::test
