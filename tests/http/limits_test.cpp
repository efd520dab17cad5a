// What a client costs the server, whatever it sends, over real sockets: a head
// past its bytes or fields gets 431, a chunked body whose framing breaks its
// bounds gets 400 with the connection closed and no card command, and the
// admission closes idle connections and old heads to make room, refuses event
// streams past their share with 503, and holds unfinished heads to its budget.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "probe.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;
using namespace std::chrono_literals;

std::string lines(std::size_t count, const std::string& line) {
    std::string text;
    text.reserve(count * line.size());
    for (std::size_t i = 0; i < count; ++i) text += line;
    return text;
}

// Sends `request` on a connection of its own; what came back before the
// server closed it (or `wait` passed), and whether it closed.
struct Exchanged {
    std::string received;
    bool closed = false;
};
Exchanged exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds wait = 5s) {
    Probe probe(port);
    probe.send(request);  // may fail part way once the server has answered and closed
    Exchanged result;
    result.closed = probe.closedWithin(wait);
    result.received = probe.received;
    return result;
}

struct BoundRow {
    std::string name;
    std::string request;
    std::string answer;  // how what the server sent begins
    bool closes;
    bool card;  // the request reached the card
};

TEST(Limits, HeadsAndChunkedFramingWithinTheirBounds) {
    const std::string post =
        "POST /writenfc HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: chunked\r\n";
    const std::string body = "8\r\ndata=abc\r\n";
    const std::string written = "HTTP/1.1 200 OK\r\n";
    const std::string refused = "HTTP/1.1 400 Bad Request\r\n";
    const std::string tooLarge = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    const std::vector<BoundRow> rows = {
        // Host and 999 more: the most fields a head may have.
        {"a thousand fields", "GET /getnfcid HTTP/1.1\r\nHost: x\r\n" + lines(999, "X-A: 1\r\n") + "\r\n",
         "HTTP/1.1 200 OK\r\n", false, true},
        {"a field past them", "GET /getnfcid HTTP/1.1\r\nHost: x\r\n" + lines(1000, "X-A: 1\r\n") + "\r\n", tooLarge,
         true, false},
        // A quarter of a million fields in under 1 MiB, refused before its end.
        {"a megabyte of empty fields", "GET /getnfcid HTTP/1.1\r\nHost: x\r\n" + lines(250000, "a:\r\n"), tooLarge,
         true, false},
        {"extensions up to the line's bound", post + "\r\n8;x=" + std::string(4080, 'a') + "\r\ndata=abc\r\n0\r\n\r\n",
         written, false, true},
        {"a chunk line past its bound", post + "\r\n1;x=" + std::string(64 * 1024, 'a'), refused, true, false},
        {"a trailer", post + "\r\n" + body + "0\r\nX-T: 1\r\n\r\n", written, false, true},
        {"a trailer past what the head left",
         post + "\r\n" + body + "0\r\n" + lines(300, "X-T: " + std::string(4000, 'b') + "\r\n"), refused, true, false},
        {"a trailer of too many fields", post + "\r\n" + body + "0\r\n" + lines(1000, "a:\r\n"), refused, true, false},
        // Framing the parser refuses: what arrived is not the body the client
        // meant, and is not written (not even as an empty address).
        {"a malformed chunk size", post + "\r\nzz\r\ndata=abc\r\n0\r\n\r\n", refused, true, false},
    };
    for (const BoundRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp app;
        auto& pcsc = app.pcsc;
        TestServer server(std::move(app.engine));
        // A connection kept alive is given a moment to be closed wrongly.
        const Exchanged result = exchange(server.port(), row.request, row.closes ? 5000ms : 500ms);
        EXPECT_TRUE(result.received.starts_with(row.answer)) << result.received.substr(0, 200);
        EXPECT_EQ(result.closed, row.closes);
        EXPECT_EQ(!pcsc.commands.empty(), row.card);
        if (row.card && row.request.starts_with("POST")) {
            EXPECT_NE(result.received.find("寫入成功"), std::string::npos) << result.received;
        }
        // The server goes on serving.
        EXPECT_TRUE(exchange(server.port(), get("/getnfcid", "Connection: close\r\n"))
                        .received.starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

http::AdmissionLimits cap(std::size_t connections, std::size_t headBudget = http::kHeadBudget) {
    http::AdmissionLimits limits;
    limits.maxConnections = connections;
    limits.headBudget = headBudget;
    return limits;
}

// Waits until `done` holds (the server's side runs on its own thread).
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(Limits, PastTheCapIdleConnectionsThenOldHeadsMakeRoom) {
    TestApp app;
    TestServer server(std::move(app.engine), {}, cap(3));
    const std::string unfinished = "GET /getnfcid HTTP/1.1\r\nHost: x\r\n";
    auto headsHeld = [&](std::size_t n) {
        return eventually([&] { return server.admission().headBytes() == n * unfinished.size(); });
    };
    Probe idle(server.port());
    idle.send(get("/nothing"));
    EXPECT_FALSE(idle.closedWithin(200ms));  // answered and kept alive
    EXPECT_TRUE(idle.received.starts_with("HTTP/1.1 404"));
    Probe older(server.port());
    older.send(unfinished);
    ASSERT_TRUE(headsHeld(1));
    Probe newer(server.port());
    newer.send(unfinished);
    ASSERT_TRUE(headsHeld(2));

    Probe fourth(server.port());
    EXPECT_TRUE(idle.closedWithin(2s)) << "the idle connection stays";
    fourth.send(unfinished);
    ASSERT_TRUE(headsHeld(3));
    Probe fifth(server.port());
    EXPECT_TRUE(older.closedWithin(2s)) << "the oldest unfinished head stays";
    EXPECT_EQ(older.received, "");
    EXPECT_FALSE(newer.closedWithin(100ms));
    // The newcomers are served.
    fifth.send(get("/getnfcid", "Connection: close\r\n"));
    EXPECT_TRUE(fifth.closedWithin(2s));
    EXPECT_TRUE(fifth.received.starts_with("HTTP/1.1 200 OK\r\n"));
    fourth.send("\r\n");
    EXPECT_FALSE(fourth.closedWithin(200ms));
    EXPECT_TRUE(fourth.received.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(Limits, EventStreamsPastTheirShareGet503) {
    TestApp app;
    TestServer server(std::move(app.engine), {}, cap(4));
    std::vector<std::unique_ptr<Probe>> streams;
    for (int i = 0; i < 2; ++i) {
        streams.push_back(std::make_unique<Probe>(server.port()));
        streams.back()->send(get("/events"));
        EXPECT_FALSE(streams.back()->closedWithin(200ms));
        EXPECT_TRUE(streams.back()->received.starts_with("HTTP/1.1 200 OK\r\n"));
    }
    Client third(server.port());
    Response refused = third.request(get("/events"));
    EXPECT_EQ(refused.result_int(), 503u);
    EXPECT_EQ(refused.body(), R"({"code":503,"error":"too many event streams"})");
    EXPECT_TRUE(refused.keep_alive());
    // The connection still serves other requests, and a stream once one left.
    EXPECT_EQ(third.request(get("/getnfcid")).result_int(), 200u);
    streams.pop_back();
    ASSERT_TRUE(eventually([&] { return server.admission().streams() < 2; }));
    third.send(get("/events"));
    EXPECT_TRUE(third.readUntil("\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(Limits, UnfinishedHeadsKeepToTheirBudget) {
    TestApp app;
    TestServer server(std::move(app.engine), {}, cap(100, 256 * 1024));
    const std::string start = "GET /getnfcid HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const std::string pad = lines(150, "X-Pad: " + std::string(1000, 'p') + "\r\n");  // about 150 KiB
    Probe first(server.port());
    first.send(start + pad);
    ASSERT_TRUE(eventually([&] { return server.admission().headBytes() >= pad.size(); }));
    Probe second(server.port());
    second.send(start + pad);
    EXPECT_TRUE(first.closedWithin(2s)) << "the oldest head stays past the budget";
    EXPECT_EQ(first.received, "");
    second.send("\r\n");
    EXPECT_TRUE(second.closedWithin(2s));
    EXPECT_TRUE(second.received.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(eventually([&] { return server.admission().headBytes() == 0; }));
}

}  // namespace
