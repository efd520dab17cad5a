// GET /readnfc through the application's engine over the scripted PC/SC
// service: the reply member for each kind of record, and the error replies.
#include "test_server.hpp"

#include <gtest/gtest.h>

namespace {

using nfc::Bytes;
using namespace testing_http;

// One request per row: the tag holds `area` from page 4 behind a capability
// container of 144 bytes; the connect fails with `connectRc` unless it is
// SCARD_S_SUCCESS.
struct ReadRow {
    const char* name;
    Bytes area;
    LONG connectRc;
    std::string body;
};

Bytes withText(Bytes head, std::string_view text) {
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

TEST(ReadRoute, RepliesWithTheRecordOrTheError) {
    const std::vector<ReadRow> rows = {
        {"uri", withText({0x03, 0x1A, 0xD1, 0x01, 0x16, 0x55, 0x04}, "example.com/p?a=1&b=2"), SCARD_S_SUCCESS,
         R"({"code":200,"uri":"https://example.com/p?a=1\u0026b=2"})"},
        {"text", withText({0x03, 0x0D, 0xD1, 0x01, 0x09, 0x54, 0x02, 'z', 'h'}, "讀卡"), SCARD_S_SUCCESS,
         R"({"code":200,"text":"讀卡"})"},
        {"empty message", {0x03, 0x00, 0xFE}, SCARD_S_SUCCESS, R"({"code":200,"uri":""})"},
        {"no message", {}, SCARD_S_SUCCESS, R"({"code":500,"error":"no NDEF message on the tag"})"},
        {"no card",
         {},
         SCARD_E_NO_SMARTCARD,
         R"({"code":500,"error":"scard: error(8010000c): No smart card inserted."})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp app;
        app.pcsc.connectRc = row.connectRc;
        Bytes memory{0x04, 0xA2, 0x2B, 0x6A, 0x3C, 0x5D, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE1, 0x10, 0x12, 0x00};
        memory.insert(memory.end(), row.area.begin(), row.area.end());
        memory.resize(16 + 144 + 16, 0x00);
        app.pcsc.respond = [memory](const Bytes& cmd) {
            if (cmd.size() != 5 || cmd[1] != 0xB0 || cmd[3] * 4u + cmd[4] > memory.size())
                return nfc::test::answer({0x6A, 0x82});
            Bytes rsp(memory.begin() + cmd[3] * 4, memory.begin() + cmd[3] * 4 + cmd[4]);
            rsp.push_back(0x90);
            rsp.push_back(0x00);
            return nfc::test::answer(rsp);
        };
        TestServer server(app.engine);
        Client client(server.port());
        Response res = client.request(get("/readnfc", "Origin: http://example.com\r\n"));
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), row.body);
        EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8");
        EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
    }
}

}  // namespace
