// POST /ndef?wait=S and the readings of /events?ndef=1 end to end: the service
// binary, a private pcscd with the virtual reader, the virtual tag put on and
// lifted off the reader, real sockets. Each placement of the card serves at
// most one waiting write; what the tag holds is read by its own decoder after
// each.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ndef_messages.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;
using namespace ndefmsg;
using httpc::Event;
using httpc::EventStream;
using Clock = std::chrono::steady_clock;

const Event kCard{"card", R"({"reader":"Virtual PCD 00 00","sid":"04A22B6A3C5D80"})"};
const Event kRemoved{"removed", R"({"reader":"Virtual PCD 00 00"})"};
const Event kReaders{"readers", R"({"readers":["Virtual PCD 00 00","Virtual PCD 00 01"]})"};

Event reading(const Bytes& message) {
    return {"reading", R"({"message":")" + base64(message) + R"(","serialNumber":")" + kSerial + R"("})"};
}
Event readingError(const std::string& error) {
    return {"readingerror", R"({"error":")" + error + R"(","serialNumber":")" + kSerial + R"("})"};
}

// The service has no way to tell a test that a write is waiting: a moment
// for the request to reach it.
void letTheRequestArrive() { std::this_thread::sleep_for(500ms); }

RigOptions withoutCard() {
    RigOptions options;
    options.cardPresent = false;
    return options;
}

TEST(TapWrites, ACardLyingThereNotYetWrittenIsWrittenAtOnce) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    const Bytes message = textMessage("at once");

    const auto start = Clock::now();
    EXPECT_EQ(post(http, "/ndef?wait=20", message).body, written()) << service.stdoutText();
    EXPECT_LT(Clock::now() - start, 5s) << "waited for another placement";
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), message);
}

TEST(TapWrites, TheNextCardPutOnTheReaderIsWritten) {
    Rig r(withoutCard());
    auto& service = r.startService();
    HttpClient http;
    const Bytes message = textMessage("next card");

    http.sendRaw(postRequest(http, "/ndef?wait=10", message));
    std::this_thread::sleep_for(1s);
    r.card().insert();
    EXPECT_EQ(http.readResponse(15s).body, written()) << service.stdoutText();
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), message);
}

TEST(TapWrites, TheCardJustWrittenIsNotWrittenAgainWhileItLiesThere) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    const Bytes first = textMessage("first");
    ASSERT_EQ(post(http, "/ndef", first).body, written()) << service.stdoutText();

    const auto start = Clock::now();
    EXPECT_EQ(post(http, "/ndef?wait=2", textMessage("second")).body, failure("no tag within 2 s"))
        << service.stdoutText();
    EXPECT_GE(Clock::now() - start, 1900ms);
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), first);
}

TEST(TapWrites, AClientThatLeavesWhileWaitingWritesNothing) {
    Rig r(withoutCard());
    auto& service = r.startService();
    // A listener keeps the service watching the reader after the write has
    // gone, so that the card's arrival is seen and could serve a write.
    EventStream events;
    EXPECT_EQ(events.next(), kReaders) << r.diagnostics();
    EXPECT_EQ(events.next(), kRemoved);
    const Bytes before = r.tag().memory();

    HttpClient http;
    http.sendRaw(postRequest(http, "/ndef?wait=30", textMessage("left")));
    letTheRequestArrive();
    http.close();
    ASSERT_TRUE(service.waitForOutput("client left while the write waited for a tag", 5000ms)) << service.stdoutText();

    r.card().insert();
    EXPECT_EQ(events.next(), kCard) << r.diagnostics();
    // A request queued after whatever the arrival queued.
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(wroteAny(r.tag())) << service.stdoutText();
    EXPECT_EQ(r.tag().memory(), before);
}

TEST(TapWrites, EachPlacementServesOneWaitingWriteOldestFirst) {
    Rig r(withoutCard());
    auto& service = r.startService();
    const Bytes older = textMessage("older");
    const Bytes newer = textMessage("newer");
    HttpClient first;
    first.sendRaw(postRequest(first, "/ndef?wait=60", older));
    letTheRequestArrive();
    HttpClient second;
    second.sendRaw(postRequest(second, "/ndef?wait=60", newer));
    letTheRequestArrive();

    r.card().insert();
    EXPECT_EQ(first.readResponse(15s).body, written()) << service.stdoutText();
    // The same placement does not serve the other write.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), older);

    r.card().remove();
    r.card().insert();
    EXPECT_EQ(second.readResponse(15s).body, written()) << service.stdoutText();
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), newer);
}

// The listeners of /events?ndef=1 get each card's message after its card
// event, or why it cannot be read; the other listeners get neither.
TEST(Readings, FollowEachPlacementForTheListenersOfNdefOnly) {
    RigOptions options = withoutCard();
    options.tag.type = vtag::TagType::Ntag215;
    options.tag.atr = vtag::atrOf(vtag::TagType::Ntag215);
    Rig r(options);
    // A message past the one-byte TLV length, which an NTAG215 holds.
    const Bytes message = richMessage();
    ASSERT_GT(message.size(), 254u);
    Bytes area{0x03, 0xFF, static_cast<std::uint8_t>(message.size() >> 8),
               static_cast<std::uint8_t>(message.size() & 0xFF)};
    area.insert(area.end(), message.begin(), message.end());
    area.push_back(0xFE);
    auto& service = r.startService();
    EventStream readings(kServicePort, "/events?ndef=1");
    EventStream plain;
    for (EventStream* events : {&readings, &plain}) {
        EXPECT_EQ(events->next(), kReaders) << r.diagnostics();
        EXPECT_EQ(events->next(), kRemoved);
    }

    struct Placement {
        const char* name;
        std::function<void(vtag::Tag&)> setUp;
        Event reading;
    };
    const Placement placements[] = {
        {"a message", [&](vtag::Tag& tag) { putDataArea(tag, tagged(textMessage("hello"))); },
         reading(textMessage("hello"))},
        {"a damaged message",
         [](vtag::Tag& tag) {
             putDataArea(tag, tagged({0x91, 0x01, 0x00, 'T', 0xD1, 0x01, 0x00, 'T'}));
         },
         readingError("NDEF message damaged: MB on a later record at byte 4")},
        {"no NFC format",
         [](vtag::Tag& tag) {
             tag.setCapabilityContainer({0, 0, 0, 0});
         },
         readingError("unsupported card: MIFARE Ultralight family without an NFC format")},
    };
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.name);
        r.tag().resetMemory();
        placement.setUp(r.tag());
        r.card().insert();
        EXPECT_EQ(readings.next(), kCard) << r.diagnostics();
        EXPECT_EQ(readings.next(), placement.reading) << service.stdoutText();
        r.card().remove();
        EXPECT_EQ(readings.next(), kRemoved);
        // Card and removed, nothing between them.
        EXPECT_EQ(plain.next(), kCard);
        EXPECT_EQ(plain.next(), kRemoved);
    }

    // A listener that comes while a card lies there gets its reading too.
    r.tag().resetMemory();
    putDataArea(r.tag(), area);
    r.card().insert();
    EXPECT_EQ(readings.next(), kCard);
    EXPECT_EQ(readings.next(), reading(message)) << service.stdoutText();
    EventStream late(kServicePort, "/events?ndef=1");
    EXPECT_EQ(late.next(), kReaders);
    EXPECT_EQ(late.next(), kCard);
    EXPECT_EQ(late.next(), reading(message));
}

// A write waiting for the card comes first: the reading shows what it wrote.
TEST(Readings, AfterAWaitingWriteShowTheWrittenMessage) {
    Rig r(withoutCard());
    auto& service = r.startService();
    putDataArea(r.tag(), tagged(textMessage("old")));
    EventStream readings(kServicePort, "/events?ndef=1");
    EXPECT_EQ(readings.next(), kReaders) << r.diagnostics();
    EXPECT_EQ(readings.next(), kRemoved);
    HttpClient http;
    http.sendRaw(postRequest(http, "/ndef?wait=10", textMessage("new")));
    letTheRequestArrive();

    r.card().insert();
    EXPECT_EQ(http.readResponse(15s).body, written()) << service.stdoutText();
    EXPECT_EQ(readings.next(), kCard);
    EXPECT_EQ(readings.next(), reading(textMessage("new"))) << service.stdoutText();
}

}  // namespace
