// The clean stop end to end: SIGINT, SIGTERM or SIGHUP to the service binary
// while requests are queued, listeners are open and a write is under way.
// Every client is answered or has its connection closed, the tag holds the old,
// an empty or the new message, and the stamped line tells what stopped it; a
// second signal ends the process at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <regex>
#include <thread>

#include "rig/rig.hpp"

namespace {

using namespace rig;
using httpc::EventStream;
using Clock = std::chrono::steady_clock;

const std::string kWrittenReply = R"({"code":200,"msg":"寫入成功"})";
const std::string kStoppingReply = R"({"code":500,"error":"service stopping"})";

// The last line on standard error is the stamped stop line, and the only one.
void expectStopLine(const Process& service, const std::string& name) {
    static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} stopped by ([A-Z_]+)\n)");
    const std::string err = service.stderrText();
    std::smatch m;
    EXPECT_TRUE(std::regex_match(err, m, line)) << err;
    if (!m.empty()) {
        EXPECT_EQ(m[1].str(), name);
    }
}

bool streamEnds(EventStream& events, Millis within) {
    try {
        for (;;) events.next(within);
    } catch (const httpc::HttpError& e) {
        return std::string(e.what()).find("timed out") == std::string::npos &&
               std::string(e.what()).find("timeout") == std::string::npos;
    }
}

// Holds the tag's answers to the commands `which` picks until released (or
// delays each of them).
class TagGate {
public:
    TagGate(vtag::Tag& tag, std::function<bool(std::span<const std::uint8_t>)> which, Millis delay = 0ms) : tag_(tag) {
        tag.setHook([this, which, delay](std::span<const std::uint8_t> command) -> std::optional<vtag::Bytes> {
            if (!which(command)) return std::nullopt;
            std::unique_lock lock(m_);
            if (delay > 0ms)
                cv_.wait_for(lock, delay, [this] { return open_; });
            else
                cv_.wait(lock, [this] { return open_; });
            return std::nullopt;
        });
    }
    ~TagGate() {
        open();
        tag_.setHook(nullptr);
    }
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    vtag::Tag& tag_;
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

bool isPageWrite(std::span<const std::uint8_t> c) { return c.size() > 4 && c[0] == 0xFF && c[1] == 0xD6; }
bool isUidRead(std::span<const std::uint8_t> c) { return c.size() == 5 && c[0] == 0xFF && c[1] == 0xCA; }

struct Asked {
    Asked(const std::string& method, const std::string& target, const std::string& body = {}) {
        Headers headers;
        if (method == "POST") headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        http.sendRaw(http.buildRequest(method, target, headers, body));
    }
    // The answer's body, or "closed" when the connection closed without one.
    std::string outcome() {
        try {
            return http.readResponse(10000ms).body;
        } catch (const httpc::HttpError& e) {
            return std::string(e.what()).find("time") != std::string::npos ? "no answer" : "closed";
        }
    }
    HttpClient http;
};

TEST(CleanStop, EachStopSignalEndsAnIdleServiceWithItsName) {
    const std::pair<int, const char*> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        Rig r;
        auto& service = r.startService();
        EventStream events(kServicePort, "/events");
        events.next();
        HttpClient idle;  // a kept-alive connection between requests
        EXPECT_EQ(idle.get("/nothing").status, 404);

        service.signal(signal);
        EXPECT_EQ(service.wait(5000ms), 0) << r.diagnostics();
        expectStopLine(service, name);
        EXPECT_TRUE(streamEnds(events, 2000ms));
        EXPECT_TRUE(idle.waitClosed(2000ms));
        EXPECT_FALSE(waitTcpPort(kServicePort, 200ms));
    }
}

TEST(CleanStop, DuringAQueueOfWritesWithListenersOpen) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    ASSERT_EQ(
        http.request("POST", "/writenfc", {{"Content-Type", "application/x-www-form-urlencoded"}}, "data=old").body,
        kWrittenReply);
    EventStream first(kServicePort, "/events"), second(kServicePort, "/events");
    first.next();
    second.next();

    // Each page write takes a while: the first write is under way while the others queue.
    TagGate slow(r.tag(), isPageWrite, 150ms);
    std::vector<std::unique_ptr<Asked>> writes;
    for (int i = 0; i < 4; ++i) writes.push_back(std::make_unique<Asked>("POST", "/writenfc", "data=new"));
    // Every write asked for (its echo line comes as it is queued), the first one under way.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string out = service.stdoutText();
            std::size_t echoes = 0;
            for (auto at = out.find("data new\n"); at != std::string::npos; at = out.find("data new\n", at + 1))
                ++echoes;
            if (echoes < writes.size()) return false;
            for (const auto& exchange : r.tag().log())
                if (isPageWrite(exchange.command)) return true;
            return false;
        },
        10000ms))
        << r.diagnostics();

    service.signal(SIGTERM);
    int written = 0, stopping = 0, closed = 0;
    for (auto& write : writes) {
        const std::string outcome = write->outcome();
        if (outcome == kWrittenReply)
            ++written;
        else if (outcome == kStoppingReply)
            ++stopping;
        else if (outcome == "closed")
            ++closed;
        else
            ADD_FAILURE() << "a write got " << outcome;
    }
    EXPECT_GE(stopping, 2) << "the queued writes never ran";
    EXPECT_LE(written, 1) << "only the write under way finishes";
    EXPECT_TRUE(streamEnds(first, 3000ms));
    EXPECT_TRUE(streamEnds(second, 3000ms));
    EXPECT_EQ(service.wait(10000ms), 0) << r.diagnostics();
    expectStopLine(service, "SIGTERM");

    const std::optional<std::string> uri = r.tag().ndefUri();
    EXPECT_TRUE(uri == "https://old" || uri == "https://new" || !uri.has_value() || uri->empty())
        << uri.value_or("(none)");
    if (written == 1) {
        EXPECT_EQ(uri, "https://new");
    }
}

TEST(CleanStop, ASecondSignalEndsAtOnce) {
    Rig r;
    auto& service = r.startService();
    TagGate stuck(r.tag(), isUidRead);
    Asked uid("GET", "/getnfcid");
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& exchange : r.tag().log())
                if (isUidRead(exchange.command)) return true;
            return service.stdoutText().find("Card status:") != std::string::npos;
        },
        5000ms));
    std::this_thread::sleep_for(200ms);

    service.signal(SIGTERM);
    // The stop waits for the card operation under way (up to the card timeout).
    EXPECT_FALSE(service.wait(500ms).has_value());
    const auto second = Clock::now();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(2000ms), 1) << r.diagnostics();
    EXPECT_LT(Clock::now() - second, 1000ms);
    EXPECT_EQ(uid.outcome(), "closed");
}

}  // namespace
