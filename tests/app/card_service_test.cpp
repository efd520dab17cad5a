// The card service: operations never overlap, run in the order they were asked
// for, and waiting for one holds no I/O thread.
#include "app/card_service.hpp"
#include "fake_pcsc.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <semaphore>
#include <thread>

namespace {

using nfc::Bytes;
using nfc::test::Console;
using nfc::test::FakePcsc;
using namespace testing_http;

TEST(CardService, WaitingOperationsRunOneAtATimeInArrivalOrder) {
    FakePcsc pcsc;
    Console console;
    app::CardService cards(pcsc, console.sink());

    // The first operation stops inside its card cycle until released, so
    // every later one has to queue behind it.
    std::binary_semaphore gate(0);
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
            if (k == 2) co_await cards.getNfcId();
            else co_await cards.writeNfcCard(std::string(1, static_cast<char>('0' + k)));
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
    EXPECT_EQ(cards.pending(), 0u);
}

TEST(CardService, WaitingForTheCardHoldsNoIoThread) {
    TestApp app;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<int> order;

    app.engine.handle("GET", "/job", "test.job", [&](http::Context& ctx) -> boost::asio::awaitable<void> {
        int n = std::stoi(ctx.request().rawQuery);
        co_await app.cards.run([&, n](nfc::CardModule&) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            order.push_back(n);
            return 0;
        });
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
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clients[i]->read().body(), "{\"code\":" + std::to_string(i) + "}");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
