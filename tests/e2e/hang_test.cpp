// A PC/SC stack that hangs, end to end: pcscd frozen with SIGSTOP (as a wedged
// reader driver leaves it) or a tag that does not answer, with the card timeout
// set low. The service keeps serving, answers every card request within the
// timeout, never runs a write it answered as failed, and works again on the
// same process once PC/SC answers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "rig/rig.hpp"

namespace {

using namespace rig;
using httpc::Event;
using httpc::EventStream;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 2s;
const std::map<std::string, std::string> kEnv{{"NFC_BRIDGE_CARD_TIMEOUT", "2"}};
const std::string kDeadlineReply = R"({"code":500,"error":"reader not answering after 2 s"})";
// GET /status's: the same error, and the version (any) of the service that answered.
const std::string kDeadlineStatusStart = R"({"code":500,"error":"reader not answering after 2 s","version":")";
const Event kReadersEvent{"readers", R"({"readers":["Virtual PCD 00 00","Virtual PCD 00 01"]})"};
const Event kCard{"card", R"({"reader":"Virtual PCD 00 00","sid":"04A22B6A3C5D80"})"};
const Event kRemoved{"removed", R"({"reader":"Virtual PCD 00 00"})"};
const std::string kLateLine = "Card operation finished after its request was answered; its result is dropped: ";

// GET /nothing over and over on fresh connections, on a thread of its own, for
// as long as it lives: the slowest answer, and the requests left unanswered.
class Prober {
public:
    Prober() : thread_([this] { run(); }) {}
    ~Prober() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Millis slowest() const { return slowest_; }
    int answered() const { return answered_; }
    int failures() const { return failures_; }

private:
    void run() {
        while (!stop_) {
            const auto sent = Clock::now();
            try {
                HttpClient http;
                if (http.request("GET", "/nothing", {}, {}, 5000ms).status == 404)
                    ++answered_;
                else
                    ++failures_;
            } catch (const std::exception&) {
                ++failures_;
            }
            slowest_ = std::max<Millis>(slowest_, std::chrono::duration_cast<Millis>(Clock::now() - sent));
            std::this_thread::sleep_for(100ms);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<Millis> slowest_{0ms};
    std::atomic<int> answered_{0};
    std::atomic<int> failures_{0};
    std::thread thread_;
};

// A card request on a connection of its own, sent now and read later.
struct Asked {
    Asked(const std::string& method, const std::string& target, const std::string& body = {}) : sent(Clock::now()) {
        Headers headers;
        if (method == "POST") headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        http.sendRaw(http.buildRequest(method, target, headers, body));
    }
    // The answer's body, and how long after sending it came.
    std::pair<std::string, Millis> answer() {
        HttpResponse res = http.readResponse(15000ms);
        return {res.body, std::chrono::duration_cast<Millis>(Clock::now() - sent)};
    }
    HttpClient http;
    Clock::time_point sent;
};

class FrozenPcscd {
public:
    explicit FrozenPcscd(Pcscd& pcscd) : pid_(pcscd.pid()) { ::kill(pid_, SIGSTOP); }
    ~FrozenPcscd() { thaw(); }
    void thaw() {
        if (std::exchange(frozen_, false)) ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
    bool frozen_ = true;
};

// After PC/SC answers again: every route works on the same process.
void expectEverythingWorks(Rig& r, Process& service) {
    HttpClient http;
    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})") << r.diagnostics();
    EXPECT_EQ(
        http.request("POST", "/writenfc", {{"Content-Type", "application/x-www-form-urlencoded"}}, "data=after").body,
        R"({"code":200,"msg":"寫入成功"})");
    EXPECT_EQ(r.tag().ndefUri(), "https://after");
    EXPECT_EQ(http.get("/readnfc").body, R"({"code":200,"uri":"https://after"})");
    EventStream events(kServicePort, "/events");
    EXPECT_EQ(events.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();
    r.card().remove();
    EXPECT_EQ(events.next(), kRemoved) << r.diagnostics();
    r.card().insert();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();
    EXPECT_TRUE(service.running());
}

TEST(HungStack, CardRoutesAnswerAtTheDeadlineAndQueuedWritesNeverLand) {
    Rig r;
    auto& service = r.startService({}, kEnv);
    HttpClient http;
    ASSERT_EQ(
        http.request("POST", "/writenfc", {{"Content-Type", "application/x-www-form-urlencoded"}}, "data=before").body,
        R"({"code":200,"msg":"寫入成功"})");

    Prober prober;
    FrozenPcscd frozen(r.pcscd());
    // The first request holds the card thread in PC/SC; the writes queue behind it.
    Asked uid("GET", "/getnfcid");
    std::this_thread::sleep_for(300ms);
    Asked write1("POST", "/writenfc", "data=queued1");
    Asked read("GET", "/readnfc");
    Asked write2("POST", "/writenfc", "data=queued2");
    // No listener: GET /status asks PC/SC on the card thread, behind the others.
    Asked status("GET", "/status");
    for (Asked* asked : {&uid, &write1, &read, &write2, &status}) {
        auto [body, after] = asked->answer();
        if (asked == &status)
            EXPECT_TRUE(body.starts_with(kDeadlineStatusStart) && body.ends_with("\"}")) << body;
        else
            EXPECT_EQ(body, kDeadlineReply);
        EXPECT_GE(after, kTimeout - 100ms);
        EXPECT_LE(after, kTimeout + 1s);
    }
    // A request asked during the hang is answered at its own deadline too.
    Asked again("GET", "/getnfcid");
    auto [body, after] = again.answer();
    EXPECT_EQ(body, kDeadlineReply);
    EXPECT_LE(after, kTimeout + 1s);

    frozen.thaw();
    // The operation that was stuck returns: its result is told and dropped.
    EXPECT_TRUE(service.waitForOutput(kLateLine + "04A22B6A3C5D80\n", 10000ms)) << r.diagnostics();
    prober.finish();
    EXPECT_LT(prober.slowest(), 1000ms);
    EXPECT_GT(prober.answered(), 10);
    EXPECT_EQ(prober.failures(), 0);

    // The writes answered as failed never ran.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(r.tag().ndefUri(), "https://before");
    // Every answer was a reply object: no request step failed.
    EXPECT_EQ(service.stderrText().find("[Recovery]"), std::string::npos) << service.stderrText();
    expectEverythingWorks(r, service);
}

TEST(HungStack, ListenersComeAndLeaveWhileThePcscServiceIsFrozen) {
    Rig r;
    auto& service = r.startService({}, kEnv);
    auto first = std::make_unique<EventStream>(kServicePort, "/events");
    auto second = std::make_unique<EventStream>(kServicePort, "/events");
    for (auto* events : {first.get(), second.get()}) {
        EXPECT_EQ(events->next(), kReadersEvent) << r.diagnostics();
        EXPECT_EQ(events->next(), kCard) << r.diagnostics();
    }

    Prober prober;
    FrozenPcscd frozen(r.pcscd());
    std::this_thread::sleep_for(300ms);
    // The last listener leaving cancels the monitor's wait, which pcscd does not answer.
    first.reset();
    second.reset();
    std::this_thread::sleep_for(500ms);
    Asked uid("GET", "/getnfcid");
    {
        // A listener joining meanwhile gets the state as it was last known.
        EventStream late(kServicePort, "/events");
        EXPECT_EQ(late.next(), kReadersEvent) << r.diagnostics();
        EXPECT_EQ(late.next(), kCard) << r.diagnostics();
    }
    auto [body, after] = uid.answer();
    EXPECT_EQ(body, kDeadlineReply);
    EXPECT_LE(after, kTimeout + 1s);
    std::this_thread::sleep_for(500ms);

    frozen.thaw();
    prober.finish();
    EXPECT_LT(prober.slowest(), 1000ms);
    EXPECT_EQ(prober.failures(), 0);
    EXPECT_TRUE(service.waitForOutput(kLateLine, 10000ms)) << r.diagnostics();
    expectEverythingWorks(r, service);
}

TEST(HungStack, AnArrivalWhoseUidReadHangsIsACardWithoutUid) {
    Rig r;
    auto& service = r.startService({}, kEnv);
    EventStream events(kServicePort, "/events");
    EXPECT_EQ(events.next(), kReadersEvent) << r.diagnostics();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();

    // The tag takes the UID read and does not answer until released.
    std::mutex m;
    std::condition_variable cv;
    bool hold = true;
    r.tag().setHook([&](std::span<const std::uint8_t> command) -> std::optional<vtag::Bytes> {
        if (command.size() == 5 && command[0] == 0xFF && command[1] == 0xCA) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !hold; });
        }
        return std::nullopt;
    });
    auto release = [&] {
        {
            std::lock_guard lock(m);
            hold = false;
        }
        cv.notify_all();
    };

    Prober prober;
    r.card().remove();
    EXPECT_EQ(events.next(), kRemoved) << r.diagnostics();
    const auto put = Clock::now();
    r.card().insert();
    EXPECT_EQ(events.next(5000ms),
              (Event{"card", R"({"error":"reader not answering after 2 s","reader":"Virtual PCD 00 00","sid":""})"}))
        << r.diagnostics();
    EXPECT_LE(Clock::now() - put, kTimeout + 1s);
    // A route asked meanwhile queues behind the stuck read and is answered at its deadline.
    Asked uid("GET", "/getnfcid");
    auto [body, after] = uid.answer();
    EXPECT_EQ(body, kDeadlineReply);
    EXPECT_LE(after, kTimeout + 1s);

    release();
    EXPECT_TRUE(service.waitForOutput(kLateLine + "04A22B6A3C5D80\n", 10000ms)) << r.diagnostics();
    prober.finish();
    EXPECT_LT(prober.slowest(), 1000ms);
    EXPECT_EQ(prober.failures(), 0);
    r.tag().setHook(nullptr);
    // The monitor goes on by itself: the next arrival has its UID.
    r.card().remove();
    EXPECT_EQ(events.next(), kRemoved) << r.diagnostics();
    r.card().insert();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();
    events.close();
    expectEverythingWorks(r, service);
}

}  // namespace
