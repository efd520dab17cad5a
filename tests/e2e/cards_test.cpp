// The card named from its ATR, end to end through the real pcscd: Type 2 tags
// are written and read, every other card but a MIFARE Classic (classic_test.cpp)
// and an ISO 14443-4 card (type4_test.cpp) is refused with its name and is
// sent nothing after the ATR, and its UID reads as before.
#include <gtest/gtest.h>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }

// The virtual tag's ATR with another card name.
vtag::Bytes storageAtr(std::uint8_t high, std::uint8_t low) {
    vtag::Bytes atr = vtag::Config{}.atr;
    atr[13] = high;
    atr[14] = low;
    return atr;
}

struct CardRow {
    const char* name;
    vtag::Bytes atr;
    bool container;        // page 3 holds the NTAG213's capability container
    std::string cardLine;  // the trace's "Card: " line
    std::string error;     // of the write and the read; none: a Type 2 tag
};
void PrintTo(const CardRow& row, std::ostream* os) { *os << row.name; }

class Cards : public ::testing::TestWithParam<CardRow> {};

TEST_P(Cards, AreWrittenAsType2TagsOrRefusedByName) {
    const CardRow& row = GetParam();
    RigOptions options;
    options.tag.atr = row.atr;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    if (!row.container) r.tag().setCapabilityContainer({0x00, 0x00, 0x00, 0x00});
    const vtag::Bytes before = r.tag().memory();
    r.tag().clearLog();

    const std::string written = http.postForm("/writenfc", {{"data", "example.com/card"}}).body;
    const std::string read = http.get("/readnfc").body;

    EXPECT_NE(service.stdoutText().find("\nCard: " + row.cardLine + "\n"), std::string::npos) << service.stdoutText();
    if (row.error.empty()) {
        EXPECT_EQ(written, kWritten);
        EXPECT_EQ(read, R"({"code":200,"uri":"https://example.com/card"})");
    } else {
        EXPECT_EQ(written, errorReply(row.error));
        EXPECT_EQ(read, errorReply(row.error));
        EXPECT_EQ(r.tag().memory(), before) << "nothing written";
        for (const auto& exchange : r.tag().log()) {
            EXPECT_FALSE(row.container) << "a command sent to a refused card: " << vtag::toHex(exchange.command);
            EXPECT_EQ(vtag::toHex(exchange.command), "ff b0 00 03 10") << "only the container read";
        }
    }
    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Cards,
    ::testing::Values(CardRow{"Ntag", vtag::Config{}.atr, true, "MIFARE Ultralight family", ""},
                      CardRow{"UltralightC", storageAtr(0x00, 0x3A), true, "MIFARE Ultralight C", ""},
                      CardRow{"UnknownNameWithAContainer", storageAtr(0xF0, 0x04), true, "card name F0 04", ""},
                      CardRow{"UnknownNameWithoutAContainer", storageAtr(0xF0, 0x04), false, "card name F0 04",
                              "unsupported card: card name F0 04"},
                      // MIFARE Classic cards are written when NFC-formatted
                      // (classic_test.cpp); a MIFARE Mini is still refused.
                      CardRow{"Mini", storageAtr(0x00, 0x26), true, "MIFARE Mini", "unsupported card: MIFARE Mini"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
