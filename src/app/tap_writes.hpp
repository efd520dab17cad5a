// Writes that wait for the next tag (POST /ndef?wait=S, and the locks of POST
// /ndef/readonly?wait=S): each placement of a card on the reader serves at
// most one of them, the oldest first. A card lying on the reader when a write
// comes serves it at once, unless it was written during this placement
// already; otherwise the write waits for the next card the monitor sees
// arrive. Waiting takes no place in the card queue: a served write is queued
// there like any request.
//
// The order of locks: the tap writes' own, then the hub's (claimPlacement);
// the card queue is asked outside the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>

#include "app/card_queue.hpp"
#include "app/event_hub.hpp"

namespace app {

// What a tap serves: a message's write (with its lock, if asked) or a lock.
using TapOperation = std::variant<WriteNdef, MakeReadOnly>;

class TapWrites {
public:
    TapWrites(CardQueue& cards, EventHub& hub) : cards_(cards), hub_(hub) {}
    TapWrites(const TapWrites&) = delete;
    TapWrites& operator=(const TapWrites&) = delete;

    // Gets the write's answer, once, from the card queue's threads under its
    // lock (as CardQueue::Answer): it must only hand it on.
    using Done = std::function<void(nfc::NdefWrite)>;

    // A write that waits from now; its ticket for withdraw(). The caller
    // holds the hub (EventHub::hold) while it waits, so that the monitor
    // watches the reader.
    std::uint64_t add(TapOperation operation, Done done);
    // Takes a write back that no card has served yet: true then, and `done`
    // is never called; false once it is queued (its answer comes).
    bool withdraw(std::uint64_t ticket);
    std::size_t waiting() const;

    // The monitor saw a card arrive (CardMonitor::Arrived).
    void cardArrived();

private:
    struct Waiter {
        std::uint64_t ticket = 0;
        TapOperation operation;
        Done done;
    };

    // Serves the oldest write with the card on the reader, if its placement
    // is free.
    void serve();

    CardQueue& cards_;
    EventHub& hub_;
    mutable std::mutex mutex_;
    std::deque<Waiter> waiting_;
    std::uint64_t tickets_ = 0;
};

}  // namespace app
