// Every reader behaviour the virtual tag plays, end to end through the real
// pcscd: a reader that gives four pages per read (as most do), one page
// whatever Le asks (Identiv uTrust), Le 04 alone (67 00 to any other), and a
// dual reader whose empty SAM slot is listed before the card's reader (ACS
// ACR1252U). On each, the UID, writes read back from the tag, a page dropped
// by the tag, GET /readnfc and the /events card event.
#include <gtest/gtest.h>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";

std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }
std::string uriReply(const std::string& uri) { return R"({"code":200,"uri":")" + uri + R"("})"; }

struct ReaderRow {
    const char* name;
    vtag::ReaderBehaviour behaviour;
    bool samSlotFirst;
};
void PrintTo(const ReaderRow& row, std::ostream* os) { *os << row.name; }

class Readers : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(Readers, EveryRouteWorksAndEveryPageIsChecked) {
    const ReaderRow& row = GetParam();
    RigOptions options;
    options.tag.reader = row.behaviour;
    options.samSlotFirst = row.samSlotFirst;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const std::string reader = r.cardReader();

    // The card event names the reader the card lies on.
    httpc::EventStream events;
    ASSERT_EQ(events.next().name, "readers") << r.diagnostics();
    const httpc::Event card = events.next();
    EXPECT_EQ(card.name, "card");
    EXPECT_EQ(card.data, R"({"reader":")" + reader + R"(","sid":"04A22B6A3C5D80"})") << r.diagnostics();
    events.close();

    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})") << r.diagnostics();
    const std::string console = service.stdoutText();
    EXPECT_NE(console.find("Connecting to card in  " + reader + "\n"), std::string::npos) << console;
    if (row.samSlotFirst) {
        // Every reader is listed, the SAM slots first.
        EXPECT_NE(console.find("Found 4 readers:\n[0] " + std::string(kSamSlotName) + " 00 00\n"), std::string::npos)
            << console;
    }

    for (std::size_t length : {std::size_t{0}, std::size_t{40}, std::size_t{120}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string text = "example.com/" + std::string(length > 12 ? length - 12 : 0, 'r');
        const std::string sent = length ? text : "";
        EXPECT_EQ(http.postForm("/writenfc", {{"data", sent}}).body, kWritten) << service.stdoutText();
        EXPECT_EQ(r.tag().ndefUri(), "https://" + sent);
        EXPECT_EQ(http.get("/readnfc").body, uriReply("https://" + sent)) << service.stdoutText();
    }

    // A page acknowledged but not stored is caught, whatever the read length.
    const vtag::Page old = r.tag().page(11);
    r.tag().setHook([](std::span<const std::uint8_t> cmd) -> std::optional<vtag::Bytes> {
        if (cmd.size() == 9 && cmd[1] == 0xD6 && cmd[3] == 11) return vtag::Bytes{0x90, 0x00};
        return std::nullopt;
    });
    const std::string body = http.postForm("/writenfc", {{"data", "dropped.example/" + std::string(20, 'd')}}).body;
    r.tag().clearScripts();
    std::string shown = vtag::toHex(old);
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(body, errorReply("寫入失敗: page 11 reads back " + shown)) << service.stdoutText();
    EXPECT_EQ(r.tag().uriRecord(), std::nullopt) << "page 4 announces an empty message";

    // No read starts beyond the data area's last page (39 on an NTAG213).
    for (const auto& exchange : r.tag().log()) {
        if (exchange.command.size() == 5 && exchange.command[1] == 0xB0) {
            EXPECT_LE(exchange.command[3], 39) << vtag::toHex(exchange.command);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Behaviours, Readers,
                         ::testing::Values(ReaderRow{"FourPagesPerRead", vtag::ReaderBehaviour::Standard, false},
                                           ReaderRow{"OnePagePerRead", vtag::ReaderBehaviour::OnePagePerRead, false},
                                           ReaderRow{"PageLengthOnly", vtag::ReaderBehaviour::PageLengthOnly, false},
                                           ReaderRow{"SamSlotListedFirst", vtag::ReaderBehaviour::Standard, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
