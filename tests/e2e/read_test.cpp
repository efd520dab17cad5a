// GET /readnfc and NFC_BRIDGE_READER end to end: the service binary, a private
// pcscd with the two virtual readers, virtual tags, real sockets. Tag contents
// other than a write's are put into the tag's memory directly.
#include <gtest/gtest.h>

#include "rig/rig.hpp"

namespace {

using namespace rig;

std::string uriReply(const std::string& uri) { return R"({"code":200,"uri":")" + uri + R"("})"; }
std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }

vtag::Bytes bytesOf(std::string_view text) { return vtag::Bytes(text.begin(), text.end()); }
vtag::Bytes operator+(vtag::Bytes a, const vtag::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Zeros the tag's data area and puts `bytes` at its start (page 4).
void putArea(vtag::Tag& tag, const vtag::Bytes& bytes) {
    const std::size_t end = vtag::layoutOf(tag.config().type).firstConfig;
    for (std::size_t p = 4; p < end; ++p) {
        vtag::Page page{};
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t i = (p - 4) * 4 + k;
            if (i < bytes.size()) page[k] = bytes[i];
        }
        tag.setPage(p, page);
    }
}

// The READ BINARY commands the tag saw: each must lie within the data area
// that its capability container gives.
std::vector<vtag::Bytes> reads(const vtag::Tag& tag) {
    std::vector<vtag::Bytes> out;
    for (const auto& e : tag.log()) {
        EXPECT_TRUE(e.command.size() == 5 && e.command[0] == 0xFF && e.command[1] == 0xB0)
            << "not a read: " << vtag::toHex(e.command);
        out.push_back(e.command);
    }
    return out;
}
void expectWithinDataArea(const vtag::Tag& tag) {
    const std::size_t area = tag.page(3)[2] * 8u;
    for (const auto& cmd : reads(tag)) {
        const std::size_t page = std::size_t{cmd[2]} << 8 | cmd[3];
        if (page == 3) continue;  // the capability container
        EXPECT_LE((page - 4) * 4 + cmd[4], area) << "read past the data area: " << vtag::toHex(cmd);
    }
}

HttpResponse write(HttpClient& http, const std::string& text) { return http.postForm("/writenfc", {{"data", text}}); }

TEST(Read, WritesOfSeveralLengthsReadBack) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    // Message bytes up to the end of the message TLV: n + 7, read 16 at a time.
    struct Case {
        std::string text;
        std::size_t reads;
    } cases[] = {{"", 1},
                 {"abc", 1},
                 {"example.com/x", 2},
                 {"example.com/" + std::string(88, 'y'), 7},
                 {"example.com/" + std::string(124, 'z'), 9}};  // 144 bytes: the whole data area
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        ASSERT_EQ(write(http, c.text).body, R"({"code":200,"msg":"寫入成功"})") << r.diagnostics();
        ASSERT_EQ(r.tag().ndefUri(), "https://" + c.text);
        r.tag().clearLog();
        HttpResponse res = http.get("/readnfc");
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(res.body, uriReply("https://" + c.text)) << r.diagnostics();
        EXPECT_EQ(reads(r.tag()).size(), 1 + c.reads);
        expectWithinDataArea(r.tag());
    }
    // The form-encoded address, as the JSON writer escapes it.
    ASSERT_EQ(write(http, "example.com/網頁?a=1&b=2").body, R"({"code":200,"msg":"寫入成功"})");
    EXPECT_EQ(http.get("/readnfc").body, uriReply("https://example.com/網頁?a=1\\u0026b=2"));

    // Each read traced like a page command, after the card cycle.
    ASSERT_TRUE(service.waitForOutput("GET      \"/readnfc\"\n", 5000ms)) << r.diagnostics();
    const std::string out = service.stdoutText();
    EXPECT_NE(out.find("Connecting to card in  Virtual PCD 00 00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[255 176 0 3 16]\nTransmit:\n\tc-apdu: ff b0 00 03 10\n\tr-apdu: e1 10 12 00 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Tag data area: 144 bytes\n[255 176 0 4 16]\nTransmit:\n\tc-apdu: ff b0 00 04 10\n"
                       "\tr-apdu: 03 08 d1 01 04 55 04 61 62 63 fe 00 00 00 00 00 90 00\n"),
              std::string::npos)
        << out;
}

TEST(Read, Ntag215BeyondTheFirstHundredFortyFourBytes) {
    RigOptions options;
    options.tag.type = vtag::TagType::Ntag215;
    Rig r(options);
    r.startService();
    HttpClient http;

    const std::string text = "example.com/" + std::string(237, 'q');  // 249 bytes: the longest with the one-byte length
    ASSERT_EQ(write(http, text).body, R"({"code":200,"msg":"寫入成功"})") << r.diagnostics();
    r.tag().clearLog();
    EXPECT_EQ(http.get("/readnfc").body, uriReply("https://" + text));
    EXPECT_EQ(reads(r.tag()).size(), 1u + 16u);  // 256 bytes
    expectWithinDataArea(r.tag());

    // A long record (four-byte payload length) in a three-byte-length TLV
    // that ends exactly at the end of the 496-byte data area.
    const std::string rest(484, 'w');
    const vtag::Bytes record = vtag::Bytes{0xC1, 0x01, 0x00, 0x00, 0x01, 0xE5, 0x55, 0x00} + bytesOf(rest);
    putArea(r.tag(), vtag::Bytes{0x03, 0xFF, 0x01, 0xEC} + record);
    r.tag().clearLog();
    EXPECT_EQ(http.get("/readnfc").body, uriReply(rest));
    EXPECT_EQ(reads(r.tag()).size(), 1u + 31u);
    expectWithinDataArea(r.tag());
}

TEST(Read, TagContents) {
    Rig r;
    r.startService();
    HttpClient http;
    struct Case {
        const char* name;
        vtag::Bytes area;  // none: the factory state
        std::string body;
    } cases[] = {
        {"factory state", {}, uriReply("")},
        {"all zero", vtag::Bytes(144, 0x00), errorReply("no NDEF message on the tag")},
        {"text record, UTF-8",
         vtag::Bytes{0x00, 0x01, 0x03, 0xA0, 0x0C, 0x34, 0x03, 0x13, 0xD1, 0x01, 0x0F, 0x54, 0x05} +
             bytesOf("zh-TW讀卡機") + vtag::Bytes{0xFE},
         R"({"code":200,"text":"讀卡機"})"},
        {"text record, UTF-16",
         vtag::Bytes{0x03, 0x0D, 0xD1, 0x01, 0x09, 0x54, 0x82, 'e', 'n', 0xFF, 0xFE, 'O', 0x00, 'K', 0x00, 0xFE},
         R"({"code":200,"text":"OK"})"},
        {"damaged length", vtag::Bytes{0x03, 0xFF, 0x01, 0x00, 0xD1, 0x01},
         errorReply("NDEF message damaged: length 256 past the data area (144 bytes)")},
        {"smart poster", vtag::Bytes{0x03, 0x06, 0xD1, 0x02, 0x01, 'S', 'p', 0x00, 0xFE},
         errorReply("unsupported record type Sp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.area.empty())
            r.tag().resetMemory();
        else
            putArea(r.tag(), c.area);
        const vtag::Bytes before = r.tag().memory();
        r.tag().clearLog();
        EXPECT_EQ(http.get("/readnfc").body, c.body) << r.diagnostics();
        expectWithinDataArea(r.tag());
        EXPECT_EQ(r.tag().memory(), before) << "a read changed the tag";
    }
}

TEST(Read, CardAndServiceFailures) {
    Rig r;
    r.startService();
    HttpClient http;

    r.card().remove();
    EXPECT_EQ(http.get("/readnfc").body, errorReply("scard: error(8010000c): No smart card inserted."));
    r.card().insert();

    r.pcscd().stop();
    EXPECT_EQ(http.get("/readnfc").body, errorReply("scard: error(8010001d): Service not available."));
    r.pcscd().start();
    ASSERT_TRUE(r.card().waitPresent()) << r.diagnostics();
    EXPECT_EQ(http.get("/readnfc").body, uriReply("")) << r.diagnostics();

    // Lifted after the container read: the next read fails. The lift races
    // the vpcd driver (tools/virtual-tag/README.md): a read already on its way
    // comes back empty instead; such a run is repeated.
    const std::string failedTransmit = "could not send apdu or receive rapdu";
    bool failedAtPcsc = false;
    for (int attempt = 0; attempt < 5 && !failedAtPcsc; ++attempt) {
        const auto count = [&] {
            const std::string log = r.pcscd().log();
            std::size_t n = 0;
            for (std::size_t at = log.find(failedTransmit); at != std::string::npos;
                 at = log.find(failedTransmit, at + 1))
                ++n;
            return n;
        };
        const std::size_t before = count();
        r.tag().liftAfter(1);
        const std::string body = http.get("/readnfc").body;
        failedAtPcsc = count() > before;
        if (failedAtPcsc) {
            EXPECT_EQ(body, errorReply("scard: error(80100016): Transaction failed."));
        } else
            EXPECT_EQ(body, errorReply("read failed: page 4 answered nothing"));
        r.reinsertCard();
        r.tag().clearScripts();
    }
    EXPECT_TRUE(failedAtPcsc) << "the lift never reached the service as a failed exchange\n" << r.diagnostics();
    EXPECT_EQ(http.get("/readnfc").body, uriReply("")) << r.diagnostics();
}

// ---- NFC_BRIDGE_READER ------------------------------------------------------------

const vtag::Bytes kSecondUid{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

TEST(ReaderChoice, PartOfTheNameChoosesTheSecondReaderForEveryRoute) {
    Rig r;
    vtag::Config config;
    config.uid = kSecondUid;
    VirtualCard second(kVpcdPort + 1, config, vpcdReaderName(1));
    second.insert();
    const vtag::Bytes firstBefore = r.tag().memory();

    auto& service = r.startService({}, {{"NFC_BRIDGE_READER", "pcd 00 01"}});
    HttpClient http;
    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04112233445566"})") << r.diagnostics();
    EXPECT_EQ(write(http, "second.example/x").body, R"({"code":200,"msg":"寫入成功"})");
    EXPECT_EQ(second.tag().ndefUri(), "https://second.example/x");
    EXPECT_EQ(http.get("/readnfc").body, uriReply("https://second.example/x"));
    EXPECT_TRUE(r.tag().log().empty()) << "the first reader's tag was used";
    EXPECT_EQ(r.tag().memory(), firstBefore);

    ASSERT_TRUE(service.waitForOutput("GET      \"/readnfc\"\n", 5000ms)) << r.diagnostics();
    const std::string trace =
        "Found 2 readers:\n"
        "[0] Virtual PCD 00 00\n"
        "[1] Virtual PCD 00 01\n"
        "Connecting to card in  Virtual PCD 00 01\n"
        "Card status:\n"
        "\treader: Virtual PCD 00 01\n";
    EXPECT_NE(service.stdoutText().find(trace), std::string::npos) << service.stdoutText();
    EXPECT_EQ(service.stdoutText().find("Connecting to card in  Virtual PCD 00 00"), std::string::npos);

    // Set but empty: the first reader, as when unset.
    r.stopService();
    r.startService({}, {{"NFC_BRIDGE_READER", ""}});
    HttpClient again;
    EXPECT_EQ(again.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})") << r.diagnostics();
}

TEST(ReaderChoice, NoReaderMatches) {
    Rig r;
    auto& service = r.startService({}, {{"NFC_BRIDGE_READER", "Omnikey"}});
    HttpClient http;
    const std::string refused = R"({"code":500,"error":"No NFC reader matches \"Omnikey\""})";
    EXPECT_EQ(http.get("/getnfcid").body, refused) << r.diagnostics();
    EXPECT_EQ(write(http, "abc").body, refused);
    EXPECT_EQ(http.get("/readnfc").body, refused);
    EXPECT_TRUE(r.tag().log().empty());

    ASSERT_TRUE(service.waitForOutput("GET      \"/readnfc\"\n", 5000ms)) << r.diagnostics();
    const std::string out = service.stdoutText();
    EXPECT_NE(out.find("Found 2 readers:\n[0] Virtual PCD 00 00\n[1] Virtual PCD 00 01\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Connecting to card in"), std::string::npos) << out;
}

TEST(ReaderChoice, WithoutReadersTheTextsStayAsTheyWere) {
    RigOptions options;
    options.readers = false;
    options.cardPresent = false;
    Rig r(options);
    r.startService({}, {{"NFC_BRIDGE_READER", "Omnikey"}});
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/readnfc").body, errorReply("讀卡機未連接")) << r.diagnostics();
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, errorReply("讀卡機未連接"));
}

}  // namespace
