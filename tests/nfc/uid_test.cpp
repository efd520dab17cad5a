// The identifier read: GET DATA and the rendering of its answer.
#include "fake_pcsc.hpp"
#include "nfc/card_session.hpp"

#include <gtest/gtest.h>

namespace nfc::test {
namespace {

const Bytes kGetData{0xFF, 0xCA, 0x00, 0x00, 0x00};
const std::string kCycleLines =
    "Found 1 readers:\n[0] Reader A\nConnecting to card in  Reader A\nCard status:\n"
    "\treader: Reader A\n\tstate: 34\n\tactive protocol: 2\n\tatr: 3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 "
    "00 00 68\n";

struct UidRow {
    const char* name;
    Bytes response;
    std::string text;
};
void PrintTo(const UidRow& row, std::ostream* os) { *os << row.name; }

class UidAnswer : public ::testing::TestWithParam<UidRow> {};

TEST_P(UidAnswer, IsRenderedOrReplacedByTheFixedText) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = [&](const Bytes&) { return answer(GetParam().response); };

    Result result = session.getNfcId();

    EXPECT_EQ(result.text, GetParam().text);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(pcsc.commands, std::vector<Bytes>{kGetData});
    EXPECT_EQ(console.text(), kCycleLines) << "the exchange prints nothing";
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

INSTANTIATE_TEST_SUITE_P(
    Responses, UidAnswer,
    ::testing::Values(UidRow{"SevenByteUid", {0x04, 0xA2, 0x2B, 0x6A, 0x3C, 0x5D, 0x80, 0x90, 0x00}, "04A22B6A3C5D80"},
                      UidRow{"FourByteUid", {0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}, "DEADBEEF"},
                      UidRow{"StatusWordAlone", {0x90, 0x00}, "NFC ID"}, UidRow{"NotSupported", {0x6A, 0x81}, "NFC ID"},
                      UidRow{"DataWithWarning", {0x01, 0x02, 0x63, 0x00}, "NFC ID"},
                      UidRow{"OneByte", {0x00}, "NFC ID"}, UidRow{"Empty", {}, "NFC ID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Uid, FailedExchangeAfterTheConnectGivesThePcscText) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = [](const Bytes&) { return failure(kRemovedCard); };

    Result result = session.getNfcId();

    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error, "scard: error(80100069): Card was removed.");
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

}  // namespace
}  // namespace nfc::test
