// Streamed answers and GET /events over the engine: the chunked stream and its
// end, the head of the events route, what a listener receives, a listener that
// leaves, and a listener that reads nothing, which is cut off while another
// keeps receiving.
#include <gtest/gtest.h>

// g++ 12 takes Asio's recycling allocator of coroutine frames for a mismatched
// new and delete once Session<MemoryStream>::run() is inlined here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/session.hpp"
#include "memory_stream.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;
using namespace std::chrono_literals;

// Sends "one", waits a little, sends "two" and returns.
boost::asio::awaitable<void> twoPieces(http::Context& ctx) {
    ctx.headers().set("X-Before", "kept");
    if (!co_await ctx.startStream(200, "text/plain")) co_return;
    co_await ctx.send("one,");
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(20ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_await ctx.send("");  // nothing: not the end
    co_await ctx.send("two");
}

TEST(Stream, PiecesGoOutAsChunksAndTheAnswerEndsWithTheHandler) {
    TestApp app;
    app.engine.handle("GET", "/two", "test.twoPieces", twoPieces);
    TestServer server(std::move(app.engine));
    struct Row {
        const char* name;
        std::string request;
        bool chunked;
    };
    for (const Row& row :
         {Row{"HTTP/1.1: chunked", get("/two", "Origin: http://example.com\r\n"), true},
          Row{"HTTP/1.0: until the connection closes",
              "GET /two HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\nOrigin: http://example.com\r\n\r\n", false}}) {
        SCOPED_TRACE(row.name);
        Client client(server.port());
        Response res = client.request(row.request);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res.body(), "one,two");
        EXPECT_EQ(res["Content-Type"], "text/plain");
        EXPECT_EQ(res["X-Before"], "kept");
        EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
        EXPECT_EQ(res.count("Content-Length"), 0u);
        EXPECT_EQ(res.chunked(), row.chunked);
        EXPECT_TRUE(client.closedByPeer());
    }
}

TEST(Events, HeadThenTheStateThenEachChange) {
    TestApp app;
    app.events.readers({"Reader A", "Reader B"});
    app.events.cardRead(app.events.arrived("Reader A"), nfc::Result{"04A22B6A3C5D80", std::nullopt});
    TestServer server(std::move(app.engine));

    Client client(server.port());
    client.send(get("/events", "Origin: http://example.com\r\n"));
    std::string head = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    for (const char* line : {"\r\nContent-Type: text/event-stream\r\n", "\r\nCache-Control: no-store\r\n",
                             "\r\nAccess-Control-Allow-Origin: *\r\n", "\r\nTransfer-Encoding: chunked\r\n"})
        EXPECT_NE(head.find(line), std::string::npos) << line << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;

    // On connect: the readers, then the card already read.
    std::string text = head + client.readUntil(R"("sid":"04A22B6A3C5D80"})"
                                               "\n\n");
    EXPECT_NE(text.find("event: readers\ndata: {\"readers\":[\"Reader A\",\"Reader B\"]}\n\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("event: card\ndata: {\"reader\":\"Reader A\",\"sid\":\"04A22B6A3C5D80\"}\n\n"),
              std::string::npos)
        << text;

    // Then the changes: lifted, and a card whose read failed.
    app.events.absent("Reader A");
    EXPECT_NE(client.readUntil("\n\n").find("event: removed\ndata: {\"reader\":\"Reader A\"}\n\n"), std::string::npos);
    app.events.cardRead(app.events.arrived("Reader A"),
                        nfc::Result{"", nfc::Error{nfc::ErrorKind::NoCard, "請將卡片放置讀卡機上"}});
    EXPECT_NE(client.readUntil("\n\n").find(
                  "event: card\ndata: {\"error\":\"請將卡片放置讀卡機上\",\"reader\":\"Reader A\",\"sid\":\"\"}\n\n"),
              std::string::npos);
}

TEST(Events, AnIdleStreamGetsCommentLines) {
    app::EventOptions options;
    options.commentInterval = 50ms;
    TestApp app({}, options);
    TestServer server(std::move(app.engine));
    Client client(server.port());
    client.send(get("/events"));
    std::string text = client.readUntil(": keep-alive\n\n");
    text += client.readUntil(": keep-alive\n\n");
    EXPECT_EQ(text.find("event:"), std::string::npos) << "nothing known, nothing sent: " << text;
}

TEST(Events, AListenerThatLeavesIsNoticedWithoutWritingToIt) {
    TestApp app;  // a comment only every 15 s: no write would notice it before
    auto& events = app.events;
    TestServer server(std::move(app.engine));
    {
        Client client(server.port());
        client.send(get("/events"));
        client.readUntil("\r\n\r\n");
        for (int i = 0; i < 500 && events.listeners() != 1; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(events.listeners(), 1u);
    }
    for (int i = 0; i < 500 && events.listeners() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(events.listeners(), 0u);
}

// Decodes the chunks of `text` after the head; the rest that is not a whole chunk is left out.
std::string chunkedBody(const std::string& text) {
    std::string body;
    std::size_t pos = text.find("\r\n\r\n");
    if (pos == std::string::npos) return body;
    pos += 4;
    for (;;) {
        std::size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::size_t size = std::stoul(text.substr(pos, eol - pos), nullptr, 16);
        if (size == 0 || eol + 2 + size + 2 > text.size()) break;
        body += text.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return body;
}

TEST(Events, AListenerThatReadsNothingIsCutOffWhileAnotherKeepsReceiving) {
    TestApp app;
    boost::asio::io_context io;
    const std::string request = get("/events");
    using Session = http::Session<MemoryStream>;
    auto fast = std::make_shared<Session>(MemoryStream(io.get_executor(), request), app.engine);
    auto slow = std::make_shared<Session>(MemoryStream(io.get_executor(), request), app.engine);
    fast->stream().holdOpen = true;
    slow->stream().holdOpen = true;
    slow->stream().stallAfter = 4096;  // its send buffer is full after that
    bool fastEnded = false, slowEnded = false;
    boost::asio::co_spawn(io, fast->run(), [&](std::exception_ptr) { fastEnded = true; });
    boost::asio::co_spawn(io, slow->run(), [&](std::exception_ptr) { slowEnded = true; });
    io.poll();
    ASSERT_EQ(app.events.listeners(), 2u);
    slow->stream().holdOpen = false;  // once cut off, its connection closes without lingering

    // 100 events of about 1 KiB each, 100 KiB in all.
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        std::string name = std::to_string(i) + std::string(1000, 'r');
        app.events.publish("readers", "{\"readers\":[\"" + name + "\"]}");
        expected += app::eventText("readers", "{\"readers\":[\"" + name + "\"]}");
        io.poll();
        if (i == 10) {
            EXPECT_TRUE(slow->stream().writeWaiting()) << "the slow listener's writes wait";
        }
    }
    EXPECT_EQ(chunkedBody(fast->stream().output), expected);
    EXPECT_FALSE(fastEnded);
    EXPECT_TRUE(slowEnded) << "cut off once more than 64 KiB were unsent";
    EXPECT_TRUE(slow->stream().closed_);
    EXPECT_EQ(slow->stream().output.size(), 4096u);
    EXPECT_EQ(app.events.listeners(), 1u);

    // The other one still receives.
    app.events.publish("removed", R"({"reader":"Reader A"})");
    io.poll();
    EXPECT_TRUE(chunkedBody(fast->stream().output).ends_with("event: removed\ndata: {\"reader\":\"Reader A\"}\n\n"));
    fast->stream().finish();
    io.run();
    EXPECT_TRUE(fastEnded);
    EXPECT_EQ(app.events.listeners(), 0u);
}

}  // namespace
