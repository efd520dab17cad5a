// The card queue: operations never overlap, run in the order they were asked
// for, and waiting for one holds no I/O thread.
#include "app/app.hpp"
#include "app/card_queue.hpp"
#include "fake_pcsc.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A gate a thread waits at until another opens it. Not std::binary_semaphore:
// libstdc++ 12 waits on an atomic without a futex (mingw, hence the Windows
// build of these tests) in a way that can miss the wake-up (GCC bug 106183),
// which left a test hanging under Wine now and then.
class Gate {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

using nfc::Bytes;
using nfc::test::Console;
using nfc::test::FakePcsc;
using namespace testing_http;

TEST(CardQueue, WaitingOperationsRunOneAtATimeInArrivalOrder) {
    FakePcsc pcsc;
    Console console;
    app::CardQueue cards(pcsc, console.sink());

    // The first operation stops inside its card cycle until released, so
    // every later one has to queue behind it.
    Gate gate;
    bool first = true;
    pcsc.onEstablish = [&] {
        if (std::exchange(first, false)) gate.acquire();
    };

    // Operation k writes the one-character text k, except operation 2 which
    // reads the identifier; each is asked for only once the one before is queued.
    boost::asio::io_context io;
    int finished = 0;
    for (int k = 0; k < 5; ++k) {
        auto operation = [&cards, &finished, k]() -> boost::asio::awaitable<void> {
            if (k == 2)
                co_await cards.getNfcId();
            else
                co_await cards.writeNfcCard(std::string(1, static_cast<char>('0' + k)));
            ++finished;
        };
        boost::asio::co_spawn(io, operation, boost::asio::detached);
        while (cards.pending() != static_cast<std::size_t>(k + 1)) io.poll_one();
    }
    gate.release();
    io.run();
    EXPECT_EQ(finished, 5);

    // The order in which the card saw the operations: the text byte of each
    // write's second page, U for the identifier read.
    std::string order;
    for (const auto& cmd : pcsc.commands) {
        if (cmd.size() == 9 && cmd[1] == 0xD6 && cmd[3] == 5) order += static_cast<char>(cmd[8]);
        if (cmd == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}) order += 'U';
    }
    EXPECT_EQ(order, "01U34");

    // Each operation's conversation is whole: from its establishment to its
    // disconnect, no other operation's call.
    int establishments = 0;
    bool connected = false;
    for (const auto& call : pcsc.calls) {
        if (call == "establish") {
            EXPECT_FALSE(connected) << "an operation started while a card was connected";
            ++establishments;
        }
        if (call.starts_with("connect")) connected = true;
        if (call.starts_with("disconnect")) connected = false;
    }
    EXPECT_EQ(establishments, 5);
    // The last operation still releases the context it replaced after its answer.
    EXPECT_TRUE(cards.waitIdle(app::CardQueue::Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(cards.pending(), 0u);
}

TEST(CardQueue, TheReplacedContextIsReleasedAfterTheAnswerWhileStillUnderWay) {
    FakePcsc pcsc;
    Console console;
    app::CardQueue cards(pcsc, console.sink());
    Gate gate;
    std::atomic<bool> releasing = false;
    pcsc.onRelease = [&](SCARDCONTEXT) {
        releasing = true;
        gate.acquire();
    };

    boost::asio::io_context io;
    std::vector<std::string> answers;
    auto twoReads = [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {  // the second replaces context 1
            const nfc::Result read = co_await cards.getNfcId();
            answers.push_back(read.error ? read.error->text : "read");
        }
    };
    boost::asio::co_spawn(io, twoReads, boost::asio::detached);
    io.run();

    // The second answer came while context 1's release was held.
    EXPECT_EQ(answers, (std::vector<std::string>{"read", "read"}));
    for (int i = 0; i < 500 && !releasing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(releasing);
    EXPECT_FALSE(cards.idle());  // a stop waits for the release as for any PC/SC call
    gate.release();
    EXPECT_TRUE(cards.waitIdle(app::CardQueue::Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(pcsc.callsStartingWith("release"), std::vector<std::string>{"release 1"});
    EXPECT_EQ(pcsc.calls.back(), "release 1");  // after the second read's disconnect
    pcsc.onRelease = nullptr;                   // the queue's end releases context 2 unheld
}

TEST(CardQueue, WaitingForTheCardHoldsNoIoThread) {
    TestApp app;
    // The first read stops inside its card cycle until released, so every
    // later one has to queue behind it.
    Gate gate;
    bool first = true;
    app.pcsc.onEstablish = [&] {
        if (std::exchange(first, false)) gate.acquire();
    };
    std::vector<int> order;

    app.engine.handle("GET", "/job", "test.job", [&](http::Context& ctx) -> boost::asio::awaitable<void> {
        int n = std::stoi(ctx.request().rawQuery);
        co_await app.cards.getNfcId();
        order.push_back(n);
        http::JsonObject reply{{"code", std::int64_t{n}}};
        ctx.json(200, reply);
    });
    TestServer server(app.engine);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->send(get("/job?" + std::to_string(i)));
        while (app.cards.pending() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();  // arrival order
    }
    // All jobs wait for the card thread; other requests are still answered.
    Client other(server.port());
    EXPECT_EQ(other.request(get("/nothing")).result_int(), 404u);
    gate.release();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clients[i]->read().body(), "{\"code\":" + std::to_string(i) + "}");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// A service whose first card operation stops inside PC/SC until released, as
// a hung reader driver holds it, and coroutines that ask and keep the answers.
struct HeldService {
    HeldService() {
        pcsc.onEstablish = [this] {
            if (!std::exchange(first, false)) return;
            held = true;
            gate.acquire();
        };
    }
    ~HeldService() { release(); }
    void release() {
        if (!std::exchange(released, true)) gate.release();
    }
    // Asks on the I/O context; the answer's text (or error text) lands in `answers`.
    template <class Ask>
    void ask(std::string name, Ask operation) {
        auto coroutine = [this, name, operation]() -> boost::asio::awaitable<void> {
            auto result = co_await operation(cards);
            const nfc::Result& r = toResult(result);
            answers[name] = r.error ? r.error->text : "ok";
        };
        boost::asio::co_spawn(io, coroutine, boost::asio::detached);
        io.restart();
        io.poll();
    }
    static const nfc::Result& toResult(const nfc::Result& r) { return r; }
    static const nfc::Result& toResult(const nfc::TagRead& r) { return r.result; }
    void runUntilAnswered(std::size_t n) {
        while (answers.size() < n) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(50));
        }
    }

    // First, so that it is gone last: the card thread lets go of the askers'
    // executors (their work guards) as it ends, as main orders it too.
    boost::asio::io_context io;
    FakePcsc pcsc;
    Console console;
    app::CardQueue cards{pcsc, console.sink(), {}, std::chrono::seconds(1)};
    std::map<std::string, std::string> answers;
    Gate gate;
    bool first = true;
    std::atomic<bool> held{false};  // the first operation is inside PC/SC
    bool released = false;
};

auto uidRead = [](app::CardQueue& cards) { return cards.getNfcId(); };
auto tagRead = [](app::CardQueue& cards) { return cards.readNfcCard(); };
auto write(std::string text) {
    return [text](app::CardQueue& cards) { return cards.writeNfcCard(text); };
}

bool anyPageWrite(const FakePcsc& pcsc) {
    for (const auto& cmd : pcsc.commands)
        if (cmd.size() > 4 && cmd[1] == 0xD6) return true;
    return false;
}

TEST(CardQueue, RequestsNotAnsweredInTimeGetTheDeadlineErrorAndQueuedOnesNeverRun) {
    HeldService s;
    const auto start = std::chrono::steady_clock::now();
    s.ask("stuck", uidRead);
    while (!s.held) std::this_thread::yield();
    s.ask("write", write("x"));
    s.ask("read", tagRead);
    std::optional<nfc::Result> monitorRead;
    std::mutex m;
    app::queuedUidRead(s.cards)([&](nfc::Result result) {
        std::lock_guard lock(m);
        monitorRead = result;
    });
    s.runUntilAnswered(3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    for (const char* name : {"stuck", "write", "read"})
        EXPECT_EQ(s.answers[name], "reader not answering after 1 s") << name;
    // Asked a moment later: its deadline comes a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(m);
        ASSERT_TRUE(monitorRead.has_value());
        EXPECT_EQ(monitorRead->error, app::readerNotAnswering(std::chrono::seconds(1)));
    }
    // Taken out of the queue: only the stuck operation is left.
    EXPECT_EQ(s.cards.pending(), 1u);

    s.release();
    ASSERT_TRUE(s.cards.waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_EQ(s.pcsc.callsStartingWith("establish").size(), 1u) << "no queued operation ran";
    EXPECT_FALSE(anyPageWrite(s.pcsc));
    const std::string console = s.console.text();
    EXPECT_NE(console.find("Card operation finished after its request was answered; its result is dropped: "),
              std::string::npos)
        << console;

    // The service goes on: the next request runs and is answered by its result.
    s.ask("after", uidRead);
    s.runUntilAnswered(4);
    EXPECT_EQ(s.answers["after"], "ok");
}

// A tag read that ends after its deadline prints the tag's text: a hostile
// tag's escape sequences and C1 controls reach the console escaped.
TEST(CardQueue, LateResultLineShowsTheTagsControlsEscaped) {
    HeldService s;
    // Page 4 on: an NDEF TLV (03 0D) of one URI record without prefix (D1 01 09
    // 55 00) whose text is "a" ESC "[2J" CSI(U+009B) "z", then the terminator.
    const nfc::Bytes message = {0x03, 0x0D, 0xD1, 0x01, 0x09, 0x55, 0x00, 'a',
                                0x1B, '[',  '2',  'J',  0xC2, 0x9B, 'z',  0xFE};
    std::copy(message.begin(), message.end(), s.pcsc.memory.begin() + 16);
    s.ask("stuck", tagRead);
    while (!s.held) std::this_thread::yield();
    s.runUntilAnswered(1);
    s.release();
    ASSERT_TRUE(s.cards.waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    const std::string console = s.console.text();
    EXPECT_NE(console.find("Card operation finished after its request was answered; its result is dropped: "
                           "a\\x1b[2J\\u009bz\n"),
              std::string::npos)
        << console;
}

TEST(CardQueue, AStopAnswersTheQueueAtOnceAndLetsTheOperationUnderWayFinish) {
    struct Row {
        const char* name;
        bool abandon;  // the stop's time runs out before the operation returns
        const char* stuckAnswer;
    };
    for (const Row& row : {Row{"finished", false, "ok"}, Row{"abandoned", true, "service stopping"}}) {
        SCOPED_TRACE(row.name);
        HeldService s;
        s.ask("stuck", uidRead);
        while (!s.held) std::this_thread::yield();
        s.ask("queued", write("x"));
        s.cards.close();
        s.ask("later", tagRead);
        s.runUntilAnswered(2);
        EXPECT_EQ(s.answers["queued"], "service stopping");
        EXPECT_EQ(s.answers["later"], "service stopping");
        EXPECT_TRUE(s.cards.unanswered());
        if (row.abandon) s.cards.abandon();
        s.release();
        s.runUntilAnswered(3);
        EXPECT_EQ(s.answers["stuck"], row.stuckAnswer);
        ASSERT_TRUE(s.cards.waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        EXPECT_FALSE(anyPageWrite(s.pcsc));
    }
}

}  // namespace
