// GET /events end to end: the service binary, a private pcscd with the virtual
// reader, the virtual tag, real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "rig/rig.hpp"

namespace {

using namespace rig;
using httpc::Event;
using httpc::EventStream;

const std::string kReaders = R"({"readers":["Virtual PCD 00 00","Virtual PCD 00 01"]})";
const Event kReadersEvent{"readers", kReaders};
const Event kCard{"card", R"({"reader":"Virtual PCD 00 00","sid":"04A22B6A3C5D80"})"};
const Event kRemoved{"removed", R"({"reader":"Virtual PCD 00 00"})"};

// The latency of a request log line in seconds ("631.105µs", "12.5ms", "5.98s").
double latencySeconds(const std::string& line) {
    std::size_t first = line.find('|'), second = line.find('|', first + 1), third = line.find('|', second + 1);
    std::string field = line.substr(second + 1, third - second - 1);
    field.erase(0, field.find_first_not_of(' '));
    field.erase(field.find_last_not_of(' ') + 1);
    const std::pair<const char*, double> units[] = {{"µs", 1e-6}, {"ms", 1e-3}, {"ns", 1e-9}, {"s", 1.0}};
    for (const auto& [unit, scale] : units)
        if (field.ends_with(unit)) return std::stod(field.substr(0, field.size() - std::strlen(unit))) * scale;
    return -1;
}

// The identifier reads the tag has answered.
std::size_t uidReads(vtag::Tag& tag) {
    std::size_t n = 0;
    for (const auto& exchange : tag.log()) n += vtag::toHex(exchange.command) == "ff ca 00 00 00";
    return n;
}

TEST(Events, StateOnConnectThenLiftAndPutBackWithTheUid) {
    Rig r;
    auto& service = r.startService();
    EventStream events(kServicePort, "/events", {{"Origin", "http://example.com"}});
    const auto opened = std::chrono::steady_clock::now();  // the service had the request before it sent the head
    EXPECT_EQ(events.head().status, 200);
    EXPECT_EQ(events.head().header("Content-Type"), "text/event-stream");
    EXPECT_EQ(events.head().header("Cache-Control"), "no-store");
    EXPECT_EQ(events.head().header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(events.head().header("Transfer-Encoding"), "chunked");

    EXPECT_EQ(events.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();

    r.card().remove();
    EXPECT_EQ(events.next(), kRemoved) << r.diagnostics();
    r.card().insert();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();
    // One read per arrival: the service's own connect and reset are none.
    EXPECT_EQ(uidReads(r.tag()), 2u) << r.diagnostics();

    // Lifted again, the other UID is reported once it is put down.
    r.card().remove();
    EXPECT_EQ(events.next(), kRemoved);
    r.tag().setGetDataResponse(vtag::Bytes{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x90, 0x00});
    r.card().insert();
    EXPECT_EQ(events.next(), (Event{"card", R"({"reader":"Virtual PCD 00 00","sid":"04112233445566"})"}));

    // The read went through the card cycle of GET /getnfcid, with its trace.
    EXPECT_NE(service.stdoutText().find("Connecting to card in  Virtual PCD 00 00\n"), std::string::npos);
    // The stream's log line comes when it closes, with the stream's duration.
    EXPECT_EQ(service.stdoutText().find("\"/events\""), std::string::npos);
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - opened;
    events.close();
    ASSERT_TRUE(service.waitForOutput("GET      \"/events\"\n", 5000ms)) << r.diagnostics();
    std::string out = service.stdoutText();
    std::string line = out.substr(out.rfind('\n', out.find("\"/events\"")) + 1);
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("| 200 |"), std::string::npos) << line;
    EXPECT_GE(latencySeconds(line), held.count()) << line;
}

TEST(Events, TwoListenersGetTheSameEventsFromOneRead) {
    Rig r;
    r.startService();
    EventStream first;
    EXPECT_EQ(first.next(), kReadersEvent) << r.diagnostics();
    EventStream second;
    EXPECT_EQ(second.next(), kReadersEvent);
    EXPECT_EQ(first.next(), kCard) << r.diagnostics();
    EXPECT_EQ(second.next(), kCard) << r.diagnostics();
    EXPECT_EQ(uidReads(r.tag()), 1u) << r.diagnostics();

    r.card().remove();
    r.card().insert();
    for (EventStream* events : {&first, &second}) {
        EXPECT_EQ(events->next(), kRemoved);
        EXPECT_EQ(events->next(), kCard);
    }
    EXPECT_EQ(uidReads(r.tag()), 2u) << r.diagnostics();

    // A third listener gets the card already read: no new read.
    EventStream third;
    EXPECT_EQ(third.next(), kReadersEvent);
    EXPECT_EQ(third.next(), kCard);
    EXPECT_EQ(uidReads(r.tag()), 2u) << r.diagnostics();
}

TEST(Events, NoCardOnConnectAndGetNfcIdMeanwhile) {
    RigOptions options;
    options.cardPresent = false;
    Rig r(options);
    r.startService();
    EventStream events;
    EXPECT_EQ(events.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(events.next(), kRemoved) << r.diagnostics();
    // The card routes go on as before while a page listens.
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":500,"error":"請將卡片放置讀卡機上"})");
    r.card().insert();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})");
    EXPECT_EQ(uidReads(r.tag()), 2u) << "one for the arrival, one for the request\n" << r.diagnostics();
}

TEST(Events, NoReaderMatchingTheSettingIsToldAfterTheReaders) {
    Rig r;
    r.startService({}, {{"NFC_BRIDGE_READER", "picc"}});
    const std::string error = R"(No NFC reader matches \"picc\")";
    // The card routes' own error, as a card event without a reader.
    const Event unmatched{"card", R"({"error":")" + error + R"(","reader":"","sid":""})"};
    EventStream events;
    EXPECT_EQ(events.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(events.next(), unmatched) << r.diagnostics();
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":500,"error":")" + error + "\"}");
    // A listener that comes later learns it too.
    EventStream late;
    EXPECT_EQ(late.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(late.next(), unmatched) << r.diagnostics();
}

TEST(Events, PcscdStoppedAndBackGivesReadersEventsOnTheSameStream) {
    Rig r;
    r.startService();
    EventStream events;
    EXPECT_EQ(events.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();

    r.pcscd().stop();
    EXPECT_EQ(events.next(), kRemoved) << r.diagnostics();
    EXPECT_EQ(events.next(), (Event{"readers", R"({"readers":[]})"})) << r.diagnostics();

    r.pcscd().start();
    ASSERT_TRUE(r.card().waitPresent()) << r.diagnostics();
    EXPECT_EQ(events.next(15000ms), kReadersEvent) << r.diagnostics();
    // The readers may show up before the tag has reconnected to its reader.
    Event event = events.next();
    if (event == kRemoved) event = events.next();
    EXPECT_EQ(event, kCard) << r.diagnostics();
}

}  // namespace
