// The server's time limits over real sockets, shortened through the server's
// parameter: a head that does not arrive whole and an idle connection are closed
// without an answer, a stalled body counts as cut off (400, no write), an event
// stream stays open past every limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/middleware.hpp"
#include "probe.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counts the requests that reached the engine (each of which gets a log line).
class Counter : public http::Middleware {
public:
    void before(http::Context&) override { ++seen; }
    std::atomic<int> seen{0};
};

constexpr http::Timeouts kShort{300ms, 1000ms, 300ms};  // head, idle, body stall

struct TimeoutRow {
    std::string name;
    std::string request;  // sent at once
    bool trickle;         // then a header line every 100 ms
    milliseconds limit;   // the limit that closes the connection; 0 when none does
    std::string answer;   // how what the server sent begins ("" for nothing)
    int requests;         // requests that reached the engine
};

TEST(Timeouts, EachLimitClosesItsConnection) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::vector<TimeoutRow> rows = {
        {"new connection idle", "", false, kShort.idle, "", 0},
        {"slow head", "GET /getnfcid HTTP/1.1\r\nHost: x\r\n", true, kShort.head, "", 0},
        {"idle keep-alive", get("/nothing"), false, kShort.idle, "HTTP/1.1 404 Not Found\r\n", 1},
        {"stalled body", "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + form + "Content-Length: 100\r\n\r\ndata=abc", false,
         kShort.bodyStall, "HTTP/1.1 400 Bad Request\r\n", 1},
        {"event stream exempt", get("/events"), false, 0ms, "HTTP/1.1 200 OK\r\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp app;
        auto counter = std::make_shared<Counter>();
        app.engine.use(counter);
        TestServer server(std::move(app.engine), kShort);
        Probe probe(server.port());
        const auto sent = Clock::now();
        ASSERT_TRUE(probe.send(row.request));
        bool closed = false;
        if (row.trickle) {
            for (int i = 0; i < 50 && !closed; ++i) {
                closed = !probe.send("X-Slow: 1\r\n") || probe.closedWithin(100ms);
            }
        } else {
            // Past every limit when none applies.
            closed = probe.closedWithin(row.limit > 0ms ? row.limit + 3s : kShort.idle + kShort.head + 1s);
        }
        const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
        EXPECT_TRUE(probe.received.starts_with(row.answer)) << probe.received;
        if (row.answer.empty()) {
            EXPECT_EQ(probe.received, "");
        }
        EXPECT_TRUE(app.pcsc.commands.empty()) << "a card command ran (the stalled write's)";
        EXPECT_EQ(counter->seen.load(), row.requests);
        if (row.limit > 0ms) {
            EXPECT_TRUE(closed);
            EXPECT_GE(elapsed, row.limit - 20ms);
        } else {
            EXPECT_FALSE(closed) << "closed after " << elapsed.count() << " ms";
        }
    }
}

}  // namespace
