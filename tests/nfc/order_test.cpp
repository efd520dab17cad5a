// Card operations never overlap and are served in the order they arrive.
#include "fake_pcsc.hpp"
#include "nfc/card_module.hpp"

#include <gtest/gtest.h>

#include <semaphore>
#include <thread>

namespace nfc::test {
namespace {

TEST(Ordering, WaitingOperationsRunOneAtATimeInArrivalOrder) {
    FakePcsc pcsc;
    Console console;
    CardModule module(pcsc, console.sink());

    // The first operation stops inside its card cycle until released, so
    // every later one has to queue behind it.
    std::binary_semaphore gate(0);
    bool first = true;
    pcsc.onEstablish = [&] {
        if (std::exchange(first, false)) gate.acquire();
    };

    // Operation k writes the one-character text k, except operation 2 which
    // reads the identifier.
    std::vector<std::thread> threads;
    for (int k = 0; k < 5; ++k) {
        threads.emplace_back([&module, k] {
            if (k == 2) {
                module.getNfcId();
            } else {
                module.writeNfcCard(std::string(1, static_cast<char>('0' + k)));
            }
        });
        // Start the next one only once this one holds or awaits its turn.
        while (module.pendingOperations() != static_cast<std::uint64_t>(k + 1)) {
            std::this_thread::yield();
        }
    }
    gate.release();
    for (auto& thread : threads) thread.join();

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
    EXPECT_EQ(module.pendingOperations(), 0u);
}

}  // namespace
}  // namespace nfc::test
