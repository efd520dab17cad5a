// The card monitor's decisions: scripted reader states in, events out; and its
// life, which follows the hub's listeners.
#include "app/card_monitor.hpp"
#include "app/event_hub.hpp"
#include "fake_pcsc.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <thread>

namespace {

using nfc::test::FakePcsc;
using nfc::test::StatusStep;
using Events = std::vector<std::pair<std::string, std::string>>;  // name, data

constexpr DWORD kEmpty = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
constexpr DWORD kPresent = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;
constexpr DWORD kInUse = SCARD_STATE_INUSE;
constexpr DWORD kExclusive = SCARD_STATE_EXCLUSIVE;
constexpr DWORD kGone = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_CHANGED;
constexpr DWORD count(DWORD n) { return n << 16; }
const std::string kList = nfc::kPnpNotification;
const std::string kUid = "04A22B6A3C5D80";

nfc::Result uid(std::string text) { return {std::move(text), std::nullopt}; }
nfc::Result failed(std::string text) { return {"", nfc::Error{nfc::ErrorKind::NoCard, std::move(text)}}; }

// The events of a queue of text/event-stream bytes.
Events parse(const std::string& text) {
    Events events;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\n\n", pos);
        if (end == std::string::npos) break;
        std::string event = text.substr(pos, end - pos);
        pos = end + 2;
        auto newline = event.find('\n');
        EXPECT_TRUE(event.starts_with("event: ") && newline != std::string::npos &&
                    event.compare(newline + 1, 6, "data: ") == 0)
            << event;
        events.emplace_back(event.substr(7, newline - 7), event.substr(newline + 7));
    }
    return events;
}

// A monitor over a scripted PC/SC service, a hub, and a listener whose queue the
// test reads. UID reads answer at once from `reads` (then with kUid).
struct Monitored {
    explicit Monitored(std::vector<std::string> readers, std::deque<nfc::Result> results = {}, std::string pattern = {})
        : pattern(std::move(pattern)), results(std::move(results)) {
        pcsc.readerNames = std::move(readers);
    }

    void listen() {
        listener = hub.join(io.get_executor(), [](bool) {});
    }
    // Everything queued for the listener since the last call.
    Events events() {
        std::string text;
        hub.take(listener, text);
        hub.sent(listener);
        return parse(text);
    }

    app::MonitorOptions options() const {
        app::MonitorOptions o;
        o.retryFirst = std::chrono::milliseconds(1);
        o.retryMax = std::chrono::milliseconds(4);
        o.reader = pattern;
        return o;
    }

    boost::asio::io_context io;
    FakePcsc pcsc;
    app::EventHub hub;
    std::string pattern;  // NFC_BRIDGE_READER
    std::deque<nfc::Result> results;
    std::atomic<int> reads = 0;
    app::CardMonitor monitor{pcsc, hub,
                             [this](std::function<void(nfc::Result)> done) {
                                 ++reads;
                                 nfc::Result result = uid(kUid);
                                 if (!results.empty()) {
                                     result = results.front();
                                     results.pop_front();
                                 }
                                 done(result);
                             },
                             options()};
    app::EventHub::ListenerPtr listener;
};

Events readers(std::vector<std::string> names) {
    std::string data = R"({"readers":[)";
    for (std::size_t i = 0; i < names.size(); ++i) data += (i ? ",\"" : "\"") + names[i] + "\"";
    return {{"readers", data + "]}"}};
}
Events card(std::string reader, std::string sid = kUid) {
    return {{"card", R"({"reader":")" + reader + R"(","sid":")" + sid + R"("})"}};
}
Events cardError(std::string reader, std::string error) {
    return {{"card", R"({"error":")" + error + R"(","reader":")" + reader + R"(","sid":""})"}};
}
Events removed(std::string reader) { return {{"removed", R"({"reader":")" + reader + R"("})"}}; }
// No listed reader is the one NFC_BRIDGE_READER=picc names: the routes' error, no reader.
Events unmatched() { return cardError("", R"(No NFC reader matches \"picc\")"); }
Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Row {
    const char* name;
    std::vector<std::string> readers;
    std::vector<StatusStep> steps;
    std::deque<nfc::Result> results;
    Events events;
    int reads;
    std::string pattern = "";  // NFC_BRIDGE_READER
};

TEST(CardMonitor, StateSequencesGiveTheseEvents) {
    const std::vector<Row> rows = {
        {"card already on the reader",
         {"A", "B"},
         {{.states = {{"A", kPresent}}}},
         {},
         readers({"A", "B"}) + card("A"),
         1},
        {"empty reader, card put down, lifted, put down again",
         {"A"},
         {{.states = {{"A", kEmpty}}},
          {.states = {{"A", kPresent | count(1)}}},
          {.states = {{"A", kEmpty | count(2)}}},
          {.states = {{"A", kPresent | count(3)}}}},
         {uid("04AA"), uid("04BB")},
         readers({"A"}) + removed("A") + card("A", "04AA") + removed("A") + card("A", "04BB"),
         2},
        {"the service's own connect, exclusive use and reset are no arrivals",
         {"A"},
         {{.states = {{"A", kPresent | count(1)}}},
          {.states = {{"A", kPresent | kInUse | kExclusive | count(1)}}},
          {.states = {{"A", kPresent | count(1)}}},
          {.states = {{"A", kPresent | kInUse | count(1)}}},
          {.states = {{"A", kPresent | SCARD_STATE_MUTE | count(1)}}}},
         {},
         readers({"A"}) + card("A"),
         1},
        {"lifted and put back between two looks",
         {"A"},
         {{.states = {{"A", kPresent | count(1)}}}, {.states = {{"A", kPresent | count(3)}}}},
         {uid("04AA"), uid("04BB")},
         readers({"A"}) + card("A", "04AA") + removed("A") + card("A", "04BB"),
         2},
        {"a failed read gives the error and an empty sid",
         {"A"},
         {{.states = {{"A", kPresent}}}},
         {failed("請將卡片放置讀卡機上")},
         readers({"A"}) + cardError("A", "請將卡片放置讀卡機上"),
         1},
        {"a card on another reader is not watched",
         {"A", "B"},
         {{.states = {{"A", kEmpty}, {"B", kPresent}}}},
         {},
         readers({"A", "B"}) + removed("A"),
         0},
        {"a reader plugged in",
         {},
         {{.states = {{kList, SCARD_STATE_CHANGED | count(1)}}, .readers = std::vector<std::string>{"A"}},
          {.states = {{"A", kPresent}}}},
         {},
         readers({}) + readers({"A"}) + card("A"),
         1},
        {"the reader in use unplugged with its card; the next one takes over",
         {"A", "B"},
         {{.states = {{"A", kPresent}}},
          {.states = {{kList, SCARD_STATE_CHANGED | count(1)}, {"A", kGone}}, .readers = std::vector<std::string>{"B"}},
          {.states = {{"B", kEmpty}}}},
         {},
         readers({"A", "B"}) + card("A") + removed("A") + readers({"B"}) + removed("B"),
         1},
        {"the last reader unplugged",
         {"A"},
         {{.states = {{"A", kPresent}}},
          {.states = {{kList, SCARD_STATE_CHANGED | count(0)}}, .readers = std::vector<std::string>{}}},
         {},
         readers({"A"}) + card("A") + removed("A") + readers({}),
         1},
        {"the service stops and comes back",
         {"A"},
         {{.states = {{"A", kPresent}}},
          {.rc = nfc::test::kNoService, .establishFailures = 3},
          {.states = {{"A", kPresent}}}},
         {uid("04AA"), uid("04BB")},
         readers({"A"}) + card("A", "04AA") + removed("A") + readers({}) + readers({"A"}) + card("A", "04BB"),
         2},
        {"no reader matches the reader setting", {"A", "B"}, {}, {}, readers({"A", "B"}) + unmatched(), 0, "picc"},
        {"the reader setting's reader unplugged with its card, another left",
         {"A PICC", "B"},
         {{.states = {{"A PICC", kPresent}}},
          {.states = {{kList, SCARD_STATE_CHANGED | count(1)}, {"A PICC", kGone}},
           .readers = std::vector<std::string>{"B"}},
          {.states = {{kList, SCARD_STATE_CHANGED | count(2)}}, .readers = std::vector<std::string>{"B", "C"}}},
         {},
         readers({"A PICC", "B"}) + card("A PICC") + removed("A PICC") + readers({"B"}) + unmatched() +
             readers({"B", "C"}) + unmatched(),
         1,
         "picc"},
        {"the reader setting's reader plugged in",
         {"B"},
         {{.states = {{kList, SCARD_STATE_CHANGED | count(1)}}, .readers = std::vector<std::string>{"B", "A PICC"}},
          {.states = {{"A PICC", kPresent}}}},
         {},
         readers({"B"}) + unmatched() + readers({"B", "A PICC"}) + card("A PICC"),
         1,
         "picc"},
        {"the service stops and comes back with no reader matching",
         {"A"},
         {{.rc = nfc::test::kNoService, .establishFailures = 1}},
         {},
         readers({"A"}) + unmatched() + readers({}) + readers({"A"}) + unmatched(),
         0,
         "picc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Monitored m(row.readers, row.results, row.pattern);
        m.listen();
        m.pcsc.push(row.steps);
        ASSERT_TRUE(m.pcsc.waitIdle());
        EXPECT_EQ(m.events(), row.events);
        EXPECT_EQ(m.reads, row.reads);
    }
}

TEST(CardMonitor, WatchesTheListAndTheReaderInUseOnly) {
    Monitored m({"A", "B"});
    m.listen();
    ASSERT_TRUE(m.pcsc.waitIdle());
    EXPECT_EQ(m.pcsc.callsStartingWith("wait"), std::vector<std::string>{"wait " + kList + ",A"});
}

TEST(CardMonitor, RunsOnlyWhileSomeoneListens) {
    Monitored m({"A"});
    EXPECT_TRUE(m.pcsc.calls.empty()) << "nothing before the first listener";

    m.listen();
    m.pcsc.push({{.states = {{"A", kPresent}}}});
    ASSERT_TRUE(m.pcsc.waitIdle());
    auto second = m.hub.join(m.io.get_executor(), [](bool) {});
    m.hub.leave(m.listener);
    EXPECT_EQ(m.pcsc.cancels(), 0) << "a listener is left";

    m.hub.leave(second);
    for (int i = 0; i < 500 && m.pcsc.released == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m.pcsc.cancels(), 1) << "SCardCancel woke the wait";
    EXPECT_EQ(m.pcsc.callsStartingWith("release"), std::vector<std::string>{"release 1"});
    EXPECT_EQ(m.pcsc.callsStartingWith("establish").size(), 1u);

    // A new listener starts it again; what was known is learned anew, the UID too.
    m.listen();
    m.pcsc.push({{.states = {{"A", kPresent}}}});
    ASSERT_TRUE(m.pcsc.waitIdle());
    EXPECT_EQ(m.events(), readers({"A"}) + card("A"));
    EXPECT_EQ(m.pcsc.callsStartingWith("establish").size(), 2u);
    EXPECT_EQ(m.reads, 2);
}

TEST(CardMonitor, ALateListenerGetsTheStateWithoutANewRead) {
    Monitored m({"A", "B"});
    m.listen();
    m.pcsc.push({{.states = {{"A", kPresent}}}});
    ASSERT_TRUE(m.pcsc.waitIdle());
    auto late = m.hub.join(m.io.get_executor(), [](bool) {});
    std::string text;
    m.hub.take(late, text);
    EXPECT_EQ(parse(text), readers({"A", "B"}) + card("A"));
    EXPECT_EQ(m.reads, 1);

    m.pcsc.push({{.states = {{"A", kEmpty}}}});
    ASSERT_TRUE(m.pcsc.waitIdle());
    auto later = m.hub.join(m.io.get_executor(), [](bool) {});
    m.hub.take(later, text);
    EXPECT_EQ(parse(text), readers({"A", "B"}) + removed("A"));
    m.hub.leave(late);
    m.hub.leave(later);
}

TEST(CardMonitor, ALateListenerLearnsThatNoReaderMatches) {
    Monitored m({"A", "B"}, {}, "picc");
    m.listen();
    ASSERT_TRUE(m.pcsc.waitIdle());
    auto late = m.hub.join(m.io.get_executor(), [](bool) {});
    std::string text;
    m.hub.take(late, text);
    EXPECT_EQ(parse(text), readers({"A", "B"}) + unmatched());
    auto status = m.hub.state();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->reader, "");
    EXPECT_FALSE(status->card);
    m.hub.leave(late);
}

}  // namespace
