// The card-access module: its state, the reader and card cycle and the two
// card operations, over any Pcsc and console sink.
#pragma once

#include "nfc/console.hpp"
#include "nfc/nfc.hpp"
#include "nfc/pcsc.hpp"
#include "nfc/ticket_lock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nfc {

// The card on the first reader, connected for one operation. It is
// disconnected with SCARD_RESET_CARD when it goes out of scope, so every way
// out of an operation after the connect disconnects it; the disconnect's own
// result is ignored.
class OpenCard {
public:
    OpenCard(Pcsc& pcsc, CardHandle card) : pcsc(&pcsc), card(card) {}
    OpenCard(OpenCard&& other) noexcept;
    OpenCard(const OpenCard&) = delete;
    OpenCard& operator=(const OpenCard&) = delete;
    OpenCard& operator=(OpenCard&&) = delete;
    ~OpenCard();

    const CardHandle& handle() const { return card; }

private:
    Pcsc* pcsc;
    CardHandle card;
    bool owned = true;
};

class CardModule {
public:
    CardModule(Pcsc& library, Sink console);

    // Card operations. They never overlap: each runs whole under a lock that
    // serves waiting callers in arrival order.
    Result getNfcId();
    Result writeNfcCard(std::string_view data);

    // Inspection of the state kept between operations; meaningful while no
    // operation runs.
    const std::optional<SCARDCONTEXT>& currentContext() const { return ctx; }
    const std::vector<std::string>& currentReaders() const { return readers; }
    // Operations running or waiting for their turn.
    std::uint64_t pendingOperations() const { return turn.pending(); }

private:
    // Outcome of the card cycle: the open card, or the error that ended it.
    struct Cycle {
        std::optional<OpenCard> card;
        std::string error;
    };

    std::optional<std::string> initReader();
    // Steps 1-8 on the first reader. A failed connect ends with
    // `connectFailureText` when given, else with the PC/SC error text.
    Cycle runCardCycle(const std::optional<std::string>& connectFailureText);
    void replaceContext(std::optional<SCARDCONTEXT> next);
    void print(std::string line);

    Pcsc& pcsc;
    Sink sink;
    TicketLock turn;

    // Current context and reader list, replaced by every operation.
    std::optional<SCARDCONTEXT> ctx;
    std::vector<std::string> readers;
};

}  // namespace nfc
