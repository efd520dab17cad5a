// GET /ndef, POST /ndef and POST /ndef/readonly through the application's
// engine over the scripted PC/SC service, whose card is an NTAG213 (tag memory
// in the fake): the answers, the refusals before the card, overwrite=false,
// who may lock a tag, and wait=S with the hub told what a card monitor would see.
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/message_routes.hpp"
#include "app/texts.hpp"
#include "nfc/texts.hpp"

namespace {

using nfc::Bytes;
using namespace testing_http;
using namespace std::chrono_literals;

const std::string kSerial = "04:a2:2b:6a:3c:5d:80";
const std::string kWrittenReply = R"({"code":200,"serialNumber":")" + kSerial + R"("})";

// Two records: Text "hi" (en), then the URI https://example.com.
const Bytes kTwoRecords = {0x91, 0x01, 0x05, 'T', 0x02, 'e', 'n', 'h', 'i', 0x51, 0x01, 0x0C, 'U',
                           0x04, 'e',  'x',  'a', 'm',  'p', 'l', 'e', '.', 'c',  'o',  'm'};
const std::string kTwoRecordsBase64 = "kQEFVAJlbmhpUQEMVQRleGFtcGxlLmNvbQ==";

std::string post(const std::string& target, const Bytes& body, const std::string& type = "application/octet-stream") {
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request.append(body.begin(), body.end());
    return request;
}

// The message TLV as the tag holds it from page 4 on.
Bytes tagged(const Bytes& message) {
    Bytes area;
    area.reserve(message.size() + 3);
    area.push_back(0x03);
    area.push_back(static_cast<std::uint8_t>(message.size()));
    for (std::uint8_t byte : message) area.push_back(byte);
    area.push_back(0xFE);
    return area;
}

void putArea(TestApp& app, const Bytes& area) { std::copy(area.begin(), area.end(), app.pcsc.memory.begin() + 16); }

Bytes areaOf(TestApp& app, std::size_t bytes) {
    return {app.pcsc.memory.begin() + 16, app.pcsc.memory.begin() + 16 + static_cast<std::ptrdiff_t>(bytes)};
}

bool wrote(const TestApp& app) {
    for (const Bytes& command : app.pcsc.commands)
        if (command.size() > 1 && command[1] == 0xD6) return true;
    return false;
}

// The card lying on the reader, as the monitor would tell the hub, and what
// it does for the arrival (a waiting write, then the reading).
void cardArrives(TestApp& app, bool firstLook = false) {
    app.events.readers({"Reader A"});
    const std::uint64_t arrival = app.events.arrived("Reader A", firstLook);
    app.events.cardRead(arrival, nfc::Result{"04A22B6A3C5D80", std::nullopt});
    app::cardArrivals(app.cards, app.events, app.taps)(arrival);
}

// Waits (5 s at most) until `count` writes wait for a tag.
void waitUntilWaiting(const TestApp& app, std::size_t count) {
    for (int i = 0; i < 500 && app.taps.waiting() != count; ++i) std::this_thread::sleep_for(10ms);
}

std::string failure(std::string_view text) { return R"({"code":500,"error":")" + std::string(text) + R"("})"; }

struct ReadRow {
    const char* name;
    Bytes area;
    std::string body;
};

TEST(NdefRoutes, GetAnswersTheWholeMessageOrWhyNot) {
    const std::vector<ReadRow> rows = {
        {"empty message",
         {0x03, 0x00, 0xFE},
         R"({"code":200,"message":"","serialNumber":")" + kSerial +
             R"(","tag":{"capacity":142,"type":"type2","writable":true}})"},
        {"two records", tagged(kTwoRecords),
         R"({"code":200,"message":")" + kTwoRecordsBase64 + R"(","serialNumber":")" + kSerial +
             R"(","tag":{"capacity":142,"type":"type2","writable":true}})"},
        // The second record's MB: checked before it is answered.
        {"damaged", tagged({0x91, 0x01, 0x00, 'T', 0xD1, 0x01, 0x00, 'T'}),
         failure(nfc::texts::messageDamaged(nfc::texts::kMbOnLaterRecord, 4))},
        {"no message", {0xFE}, failure(nfc::texts::kNoMessage)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp app;
        putArea(app, row.area);
        TestServer server(app.engine);
        Client client(server.port());
        Response res = client.request(get("/ndef", "Origin: http://example.com\r\n"));
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), row.body);
        EXPECT_FALSE(wrote(app));
    }
}

TEST(NdefRoutes, GetWithoutACardPassesThePcscText) {
    TestApp app;
    app.pcsc.connectRc = SCARD_E_NO_SMARTCARD;
    TestServer server(app.engine);
    Client client(server.port());
    EXPECT_EQ(client.request(get("/ndef")).body(), failure("scard: error(8010000c): No smart card inserted."));
}

struct RefusalRow {
    const char* name;
    std::string request;
    std::string body;
};

TEST(NdefRoutes, PostRefusesBeforeTheCard) {
    Bytes tooLong(65535, 0x00);
    const std::vector<RefusalRow> rows = {
        {"form body", post("/ndef", kTwoRecords, "application/x-www-form-urlencoded"),
         failure(app::texts::kOctetStreamRequired)},
        {"overwrite neither", post("/ndef?overwrite=no", kTwoRecords),
         failure(R"(overwrite is \"no\", not true or false)")},
        {"wait too long", post("/ndef?wait=601", kTwoRecords),
         failure(R"(wait is \"601\", not a number of seconds from 0 to 600)")},
        {"wait not a number", post("/ndef?wait=-1", kTwoRecords),
         failure(R"(wait is \"-1\", not a number of seconds from 0 to 600)")},
        {"malformed", post("/ndef", {0x11, 0x01, 0x00, 'T'}),
         failure(nfc::texts::messageMalformed(nfc::texts::kFirstWithoutMb, 0))},
        {"too long", post("/ndef", tooLong), failure("data too long: 65535 bytes (at most 65534)")},
        {"readonly neither", post("/ndef?readonly=yes", kTwoRecords), failure(R"(readonly is \"yes\", not 1 or 0)")},
        {"lock's wait not a number", post("/ndef/readonly?wait=x", {}),
         failure(R"(wait is \"x\", not a number of seconds from 0 to 600)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp app;
        TestServer server(app.engine);
        Client client(server.port());
        client.send(row.request);
        Response res = client.read();
        EXPECT_EQ(res.body(), row.body);
        EXPECT_TRUE(app.pcsc.commands.empty());
    }
}

struct WriteRow {
    const char* name;
    std::string target;
    Bytes before;  // the tag's data area
    std::string body;
    Bytes after;
};

TEST(NdefRoutes, PostWritesOrLeavesTheTagAsItWas) {
    const Bytes emptyRecord = {0xD0, 0x00, 0x00};
    const std::vector<WriteRow> rows = {
        {"over a message", "/ndef", tagged({0xD1, 0x01, 0x01, 'T', 0x00}), kWrittenReply, tagged(kTwoRecords)},
        {"no overwrite, empty message",
         "/ndef?overwrite=false",
         {0x03, 0x00, 0xFE},
         kWrittenReply,
         tagged(kTwoRecords)},
        {"no overwrite, one empty record", "/ndef?overwrite=false", tagged(emptyRecord), kWrittenReply,
         tagged(kTwoRecords)},
        {"no overwrite, no message TLV", "/ndef?overwrite=false", {0xFE}, kWrittenReply, tagged(kTwoRecords)},
        {"no overwrite, a record", "/ndef?overwrite=false", tagged({0xD1, 0x01, 0x01, 'T', 0x00}),
         failure(nfc::texts::kHoldsMessage), tagged({0xD1, 0x01, 0x01, 'T', 0x00})},
        {"no overwrite, damaged", "/ndef?overwrite=false", tagged({0x11, 0x01, 0x01, 'T', 0x00}),
         failure(nfc::texts::messageDamaged(nfc::texts::kFirstWithoutMb, 0)), tagged({0x11, 0x01, 0x01, 'T', 0x00})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp app;
        putArea(app, row.before);
        TestServer server(app.engine);
        Client client(server.port());
        client.send(post(row.target, kTwoRecords));
        EXPECT_EQ(client.read().body(), row.body);
        EXPECT_EQ(areaOf(app, row.after.size()), row.after);
    }
}

TEST(NdefRoutes, PostWithoutACardAsksForOne) {
    TestApp app;
    app.pcsc.connectRc = SCARD_E_NO_SMARTCARD;
    TestServer server(app.engine);
    Client client(server.port());
    client.send(post("/ndef", kTwoRecords));
    EXPECT_EQ(client.read().body(), failure(nfc::texts::kPlaceCard));
}

// wait=S: the placements of cards, as the hub learns them.
TEST(TapWrites, ACardLyingThereNotYetWrittenIsWrittenAtOnce) {
    TestApp app;
    cardArrives(app);
    TestServer server(app.engine);
    Client client(server.port());
    client.send(post("/ndef?wait=5", kTwoRecords));
    EXPECT_EQ(client.read().body(), kWrittenReply);
    EXPECT_EQ(areaOf(app, kTwoRecords.size() + 3), tagged(kTwoRecords));
}

TEST(TapWrites, NoCardWithinTheWait) {
    TestApp app;
    TestServer server(app.engine);
    Client client(server.port());
    client.send(post("/ndef?wait=1", kTwoRecords));
    EXPECT_EQ(client.read().body(), failure("no tag within 1 s"));
    EXPECT_TRUE(app.pcsc.commands.empty());
    EXPECT_EQ(app.taps.waiting(), 0u);
}

TEST(TapWrites, TheCardJustWrittenWaitsForTheNextPlacementOldestFirst) {
    TestApp app;
    cardArrives(app);
    TestServer server(app.engine);
    Client first(server.port());
    first.send(post("/ndef", kTwoRecords));  // wait=0: this placement is used
    EXPECT_EQ(first.read().body(), kWrittenReply);

    const Bytes one = {0xD1, 0x01, 0x01, 'T', 0x01};
    const Bytes two = {0xD1, 0x01, 0x01, 'T', 0x02};
    Client older(server.port());
    older.send(post("/ndef?wait=30", one));
    waitUntilWaiting(app, 1);
    Client newer(server.port());
    newer.send(post("/ndef?wait=30", two));
    waitUntilWaiting(app, 2);
    ASSERT_EQ(app.taps.waiting(), 2u);
    EXPECT_EQ(areaOf(app, kTwoRecords.size() + 3), tagged(kTwoRecords));

    // Lifted and put back: one placement, one write, the older one.
    app.events.absent("Reader A");
    cardArrives(app);
    EXPECT_EQ(older.read().body(), kWrittenReply);
    EXPECT_EQ(areaOf(app, one.size() + 3), tagged(one));
    EXPECT_EQ(app.taps.waiting(), 1u);
    app.events.absent("Reader A");
    cardArrives(app);
    EXPECT_EQ(newer.read().body(), kWrittenReply);
    EXPECT_EQ(areaOf(app, two.size() + 3), tagged(two));
}

TEST(TapWrites, OthersGoOnWhileAWriteWaitsAndPipelinedRequestsFollowItsAnswer) {
    TestApp app;
    TestServer server(app.engine);
    Client waiting(server.port());
    // The request behind the waiting one, on the same connection.
    waiting.send(post("/ndef?wait=30", kTwoRecords) + get("/readnfc"));
    waitUntilWaiting(app, 1);
    ASSERT_EQ(app.taps.waiting(), 1u);
    Client other(server.port());
    EXPECT_EQ(other.request(get("/getnfcid")).body(), R"({"code":200,"sid":"04A22B6A3C5D80"})");
    EXPECT_FALSE(wrote(app));

    cardArrives(app);
    EXPECT_EQ(waiting.read().body(), kWrittenReply);
    EXPECT_EQ(waiting.read().body(), R"({"code":200,"text":"hi"})");
}

TEST(TapWrites, AClientThatLeavesWhileWaitingWritesNothing) {
    TestApp app;
    TestServer server(app.engine);
    {
        Client client(server.port());
        client.send(post("/ndef?wait=30", kTwoRecords));
        waitUntilWaiting(app, 1);
        ASSERT_EQ(app.taps.waiting(), 1u);
    }
    waitUntilWaiting(app, 0);
    EXPECT_EQ(app.taps.waiting(), 0u);
    cardArrives(app);
    EXPECT_FALSE(wrote(app));
}

TEST(TapWrites, AWriteWhileNobodyWatchedUsesTheFirstPlacementSeen) {
    TestApp app;
    TestServer server(app.engine);
    Client client(server.port());
    client.send(post("/ndef", kTwoRecords));  // the hub knows nothing of the card
    EXPECT_EQ(client.read().body(), kWrittenReply);
    const Bytes one = {0xD1, 0x01, 0x01, 'T', 0x01};
    client.send(post("/ndef?wait=30", one));
    waitUntilWaiting(app, 1);
    // The monitor's first look finds the card still lying there: not a new placement.
    cardArrives(app, true);
    EXPECT_EQ(app.taps.waiting(), 1u);
    app.events.absent("Reader A");
    cardArrives(app);
    EXPECT_EQ(client.read().body(), kWrittenReply);
    EXPECT_EQ(areaOf(app, one.size() + 3), tagged(one));
}

TEST(Readings, EachListenerOfReadingsGetsTheCardsMessageReadOnce) {
    TestApp app;
    putArea(app, tagged(kTwoRecords));
    cardArrives(app);
    TestServer server(app.engine);
    Client reader(server.port());
    reader.send(get("/events?ndef=1"));
    std::string text = reader.readUntil("event: reading\n");
    text += reader.readUntil("\n\n");
    EXPECT_NE(text.find("event: reading\ndata: {\"message\":\"" + kTwoRecordsBase64 + "\",\"serialNumber\":\"" +
                        kSerial + "\"}\n\n"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("event: card\n"), text.find("event: reading\n"));

    // A second listener of readings gets the same reading without a second read.
    const std::size_t reads = app.getDataCount();
    Client second(server.port());
    second.send(get("/events?ndef=1"));
    std::string again = second.readUntil("event: reading\n");
    again += second.readUntil("\n\n");
    EXPECT_NE(again.find(kTwoRecordsBase64), std::string::npos) << again;
    EXPECT_EQ(app.getDataCount(), reads);
}

TEST(Readings, AListenerJoiningAfterAWriteGetsTheMessageWritten) {
    TestApp app;
    cardArrives(app);
    TestServer server(app.engine);
    Client first(server.port());
    first.send(get("/events?ndef=1"));
    first.readUntil("event: reading\n");
    Client writer(server.port());
    writer.send(post("/ndef", kTwoRecords));
    EXPECT_EQ(writer.read().body(), kWrittenReply);
    Client second(server.port());
    second.send(get("/events?ndef=1"));
    std::string text = second.readUntil("event: reading\n");
    text += second.readUntil("\n\n");
    EXPECT_NE(text.find(kTwoRecordsBase64), std::string::npos) << text;
}

TEST(Readings, AnUnreadableTagGivesAReadingError) {
    TestApp app;
    putArea(app, {0xFE});
    TestServer server(app.engine);
    Client reader(server.port());
    reader.send(get("/events?ndef=1"));
    reader.readUntil("\r\n\r\n");
    cardArrives(app);
    std::string text = reader.readUntil("event: readingerror\n");
    text += reader.readUntil("\n\n");
    EXPECT_NE(text.find("data: {\"error\":\"no NDEF message on the tag\",\"serialNumber\":\"" + kSerial + "\"}"),
              std::string::npos)
        << text;
}

// The pages that make the fake's NTAG213 read-only: the container's write
// access, the static lock bytes, the dynamic lock page and ACCESS (CFGLCK).
bool locked(const TestApp& app) {
    return app.pcsc.page(3)[3] == 0x0F && app.pcsc.page(2)[2] == 0xFF && app.pcsc.page(2)[3] == 0xFF &&
           app.pcsc.page(0x28) == Bytes{0xFF, 0x0F, 0x3F, 0x00} && (app.pcsc.page(0x2A)[0] & 0x40) != 0;
}

struct LockAccessRow {
    const char* name;
    std::vector<std::string> origins;  // NFC_BRIDGE_ALLOWED_ORIGINS
    std::string headers;
    int status;
    std::string body;
};

// Either way of asking a lock, over the same rule; a refused one leaves the tag
// as it was, the message included.
TEST(ReadOnlyRoutes, OnlyListedOriginsAndLocalProgramsLockATag) {
    const std::string refusedNull = R"({"code":403,"error":"origin not allowed: null"})";
    const std::vector<LockAccessRow> rows = {
        {"local program", {}, "", 200, kWrittenReply},
        {"listed origin", {"https://shop.example"}, "Origin: https://shop.example\r\n", 200, kWrittenReply},
        {"any origin may use the reader, none may lock",
         {},
         "Origin: https://shop.example\r\n",
         403,
         R"({"code":403,"error":"origin not allowed: https://shop.example"})"},
        {"origin not listed",
         {"https://shop.example"},
         "Origin: https://other.example\r\n",
         403,
         R"({"code":403,"error":"origin not allowed: https://other.example"})"},
        {"cross-site without Origin", {}, "Sec-Fetch-Site: cross-site\r\n", 403, refusedNull},
    };
    for (const auto& row : rows) {
        for (const std::string target : {"/ndef/readonly", "/ndef?readonly=1"}) {
            SCOPED_TRACE(std::string(row.name) + " " + target);
            app::Access access;
            access.origins = row.origins;
            TestApp app(access);
            TestServer server(app.engine);
            Client client(server.port());
            std::string request = post(target, target == "/ndef/readonly" ? Bytes{} : kTwoRecords);
            request.insert(request.find("\r\n") + 2, row.headers);
            client.send(request);
            Response res = client.read();
            EXPECT_EQ(res.result_int(), static_cast<unsigned>(row.status));
            EXPECT_EQ(res.body(), row.body);
            EXPECT_EQ(locked(app), row.status == 200);
            if (row.status != 200) {
                EXPECT_FALSE(wrote(app));
                EXPECT_EQ(areaOf(app, 3), (Bytes{0x03, 0x00, 0xFE}));
            }
        }
    }
}

TEST(ReadOnlyRoutes, WriteAndLockThenWritesAreRefused) {
    TestApp app;
    TestServer server(app.engine);
    Client client(server.port());
    client.send(post("/ndef?readonly=1&overwrite=false", kTwoRecords));
    EXPECT_EQ(client.read().body(), kWrittenReply);
    EXPECT_EQ(areaOf(app, kTwoRecords.size() + 3), tagged(kTwoRecords));
    EXPECT_TRUE(locked(app));

    client.send(post("/ndef", {0xD0, 0x00, 0x00}));
    EXPECT_EQ(client.read().body(), failure(nfc::texts::kReadOnly));
    EXPECT_EQ(areaOf(app, kTwoRecords.size() + 3), tagged(kTwoRecords));
    EXPECT_NE(client.request(get("/ndef")).body().find(R"("writable":false)"), std::string::npos);

    // Locked whole: answered without a write.
    app.pcsc.commands.clear();
    client.send(post("/ndef/readonly", {}));
    EXPECT_EQ(client.read().body(), kWrittenReply);
    EXPECT_FALSE(wrote(app));
}

TEST(ReadOnlyRoutes, ALockWaitsForTheNextPlacement) {
    TestApp app;
    cardArrives(app);
    TestServer server(app.engine);
    Client writer(server.port());
    writer.send(post("/ndef", kTwoRecords));  // this placement is used
    EXPECT_EQ(writer.read().body(), kWrittenReply);

    Client client(server.port());
    client.send(post("/ndef/readonly?wait=30", {}));
    waitUntilWaiting(app, 1);
    ASSERT_EQ(app.taps.waiting(), 1u);
    EXPECT_FALSE(locked(app));
    app.events.absent("Reader A");
    cardArrives(app);
    EXPECT_EQ(client.read().body(), kWrittenReply);
    EXPECT_TRUE(locked(app));
    EXPECT_EQ(areaOf(app, kTwoRecords.size() + 3), tagged(kTwoRecords));
}

}  // namespace
