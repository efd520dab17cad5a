// GET /status through the application's engine over the scripted PC/SC service:
// the readers and the card as PC/SC reports them when no card monitor runs, the
// monitor's state when it does, and no console trace either way.
#include "test_server.hpp"

#include "app/status.hpp"

#include <gtest/gtest.h>

namespace {

using namespace testing_http;
using nfc::test::StatusStep;

std::string statusBody(const std::string& members) {
    return "{" + members + R"(,"version":")" + std::string(app::version()) + "\"}";
}

// One request per row, with no listener on GET /events: the service is asked.
struct AskedRow {
    const char* name;
    std::vector<std::string> readers;
    LONG establishRc;
    std::vector<StatusStep> steps;  // what a look at the reader in use finds
    std::string pattern;            // NFC_BRIDGE_READER
    std::string members;            // the reply without "version"
    std::vector<std::string> calls;
};

TEST(StatusRoute, AsksPcscWhenNoMonitorRuns) {
    const DWORD present = SCARD_STATE_CHANGED | SCARD_STATE_PRESENT;
    const DWORD empty = SCARD_STATE_CHANGED | SCARD_STATE_EMPTY;
    const std::vector<AskedRow> rows = {
        {"card on the reader",
         {"Reader A", "Reader B"},
         SCARD_S_SUCCESS,
         {{.states = {{"Reader A", present}}}},
         "",
         R"("card":true,"code":200,"reader":"Reader A","readers":["Reader A","Reader B"])",
         {"establish", "list 1", "wait Reader A", "release 1"}},
        {"empty reader",
         {"Reader A"},
         SCARD_S_SUCCESS,
         {{.states = {{"Reader A", empty}}}},
         "",
         R"("card":false,"code":200,"reader":"Reader A","readers":["Reader A"])",
         {"establish", "list 1", "wait Reader A", "release 1"}},
        {"the reader NFC_BRIDGE_READER names",
         {"Reader A", "Reader B"},
         SCARD_S_SUCCESS,
         {{.states = {{"Reader B", present}}}},
         "b",
         R"("card":true,"code":200,"reader":"Reader B","readers":["Reader A","Reader B"])",
         {"establish", "list 1", "wait Reader B", "release 1"}},
        {"no reader matches NFC_BRIDGE_READER",
         {"Reader A"},
         SCARD_S_SUCCESS,
         {},
         "picc",
         R"("card":false,"code":200,"reader":"","readers":["Reader A"])",
         {"establish", "list 1", "release 1"}},
        {"no reader",
         {},
         SCARD_S_SUCCESS,
         {},
         "",
         R"("card":false,"code":200,"reader":"","readers":[])",
         {"establish", "list 1", "release 1"}},
        {"PC/SC service not running",
         {"Reader A"},
         nfc::test::kNoService,
         {},
         "",
         R"("card":false,"code":200,"reader":"","readers":[])",
         {"establish"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        nfc::test::FakePcsc pcsc;
        pcsc.readerNames = row.readers;
        pcsc.establishRc = row.establishRc;
        pcsc.push(row.steps);
        nfc::test::Console trace;
        app::EventHub events;
        app::CardQueue cards(pcsc, trace.sink(), row.pattern);
        app::TapWrites taps(cards, events);
        TestServer server(app::buildEngine(cards, events, taps));
        Client client(server.port());
        Response res = client.request(get("/status", "Origin: https://app.example\r\n"));
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), statusBody(row.members));
        EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8");
        EXPECT_EQ(pcsc.calls, row.calls);
        EXPECT_EQ(trace.text(), "") << "a console trace";
    }
}

TEST(StatusRoute, AnswersFromTheMonitorsStateWhileItRuns) {
    TestApp app;
    TestServer server(app.engine);
    Client client(server.port());
    auto status = [&client] { return client.request(get("/status")).body(); };

    app.events.readers({"Reader A", "Reader B"});
    app.events.absent("Reader A");
    EXPECT_EQ(status(), statusBody(R"("card":false,"code":200,"reader":"Reader A","readers":["Reader A","Reader B"])"));
    app.events.arrived("Reader A");  // its UID still being read
    EXPECT_EQ(status(), statusBody(R"("card":true,"code":200,"reader":"Reader A","readers":["Reader A","Reader B"])"));
    app.events.readers({});
    app.events.noReader();
    EXPECT_EQ(status(), statusBody(R"("card":false,"code":200,"reader":"","readers":[])"));
    EXPECT_TRUE(app.pcsc.calls.empty()) << "PC/SC was asked";

    // The monitor stopped: PC/SC is asked again.
    app.events.forget();
    EXPECT_EQ(status(), statusBody(R"("card":false,"code":200,"reader":"Reader A","readers":["Reader A"])"));
    EXPECT_FALSE(app.pcsc.calls.empty());
    EXPECT_EQ(app.trace.text(), "");
}

}  // namespace
