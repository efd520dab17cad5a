// The live card state for GET /events and the listeners that follow it.
//
// The card monitor tells the hub what it sees (the reader list, the card on the
// reader in use and its UID); the hub turns each change into an event and queues
// it for every listener. Publishing only appends to memory, whatever the thread:
// a listener whose unsent events pass the limit is cut off instead of slowing the
// others. Each listener's connection takes its queue when woken, on its own
// executor.
//
// The order of the locks of the card side, the one place it is written: the
// card queue's, then the hub's, then the card monitor's. The card queue
// answers the monitor's UID read (cardRead) under its own lock; the hub tells
// the monitor its demand under the hub's lock; the monitor calls the hub and
// the service holding no lock of its own, and no PC/SC call is made under any
// of the three.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "nfc/result.hpp"

namespace app {

struct EventOptions {
    // A comment line after this long without anything sent keeps idle streams
    // open through proxies.
    std::chrono::milliseconds commentInterval{15000};
    // A listener whose unsent bytes would pass this is cut off.
    std::size_t unsentLimit = std::size_t{64} * 1024;
};

// One event as text/event-stream writes it: "event: NAME\ndata: DATA\n\n".
std::string eventText(std::string_view event, std::string_view data);

// The reader whose card the events report: the reader the card routes use,
// chosen by `pattern` as they choose it; none when no reader is chosen.
std::optional<std::string> readerInUse(const std::vector<std::string>& readers, std::string_view pattern);

// What the card monitor last told the hub: the reader list, the reader in use
// ("" when none) and whether a card lies on it.
struct ReaderStatus {
    std::vector<std::string> readers;
    std::string reader;
    bool card = false;
};

class EventHub {
public:
    struct Listener;
    using ListenerPtr = std::shared_ptr<Listener>;

    explicit EventHub(EventOptions options = {});
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    const EventOptions& options() const { return options_; }

    // A new listener, first given the current state (the readers, then the card
    // or its absence on the reader in use) as far as it is known. `wake` is
    // posted to `executor` when the listener has events to take (false) or was
    // cut off (true); it is not called after leave(). join and leave run on
    // `executor`. A listener of `readings` also gets the "reading" or
    // "readingerror" event of each card put on the reader, the one lying
    // there included once it is read (readingWanted).
    ListenerPtr join(boost::asio::any_io_executor executor, std::function<void(bool cut)> wake, bool readings = false);
    void leave(const ListenerPtr& listener);
    // Moves the listener's queued events to `out`; they count as unsent until
    // sent(). False when the listener was cut off.
    bool take(const ListenerPtr& listener, std::string& out);
    void sent(const ListenerPtr& listener);
    std::size_t listeners() const;

    // Called with true when the first listener joins or the first hold is
    // taken, and with false when the last of both is gone, under the hub's
    // lock (so the calls keep their order): it must not call the hub.
    void onDemand(std::function<void(bool wanted)> demand);

    // Keeps the card monitor watching while it is held, listeners or not (a
    // write waiting for the next tag). Released from any thread.
    using Hold = std::shared_ptr<void>;
    Hold hold();

    // The placements of cards: each serves at most one waiting write.
    // claimPlacement() takes the placement of the card lying on the reader,
    // true when one is known there and nothing was written to it during this
    // placement. written() tells of a write that succeeded (any route): the
    // placement of the card lying there counts as used, and the reading kept
    // for listeners that join is dropped (the next one has the tag read
    // again). While the monitor
    // does not watch, the service cannot tell that card from the next one:
    // the first card it sees on starting again counts as used then (lifted
    // and put back meanwhile, it waits for the next placement).
    bool claimPlacement();
    void written();

    // The arrival whose tag should be read for the listeners of readings now
    // (a card lies on the reader, a reading listener is there, and its read
    // was not asked for yet): marked asked; none otherwise. reading()
    // publishes its event ("reading" or "readingerror" with its data) to
    // them, unless the card left meanwhile.
    std::optional<std::uint64_t> readingWanted();
    void reading(std::uint64_t arrival, std::string_view event, std::string_view data);

    // What the card monitor sees. readers() publishes a changed list; absent()
    // and noReader() publish "removed" for a card that was there; arrived()
    // starts a UID read whose result cardRead() publishes unless the card left
    // in between; forget() drops everything known (the monitor stopped).
    // `unmatched`: readers are listed but none is the one the reader setting
    // names, and this is the card routes' error for it. A page that follows
    // the events would otherwise learn nothing after the list, so the error
    // goes out as a "card" event without a reader after each list published
    // (and to every listener that joins meanwhile): the form a failed UID read
    // has, which pages already show.
    void readers(const std::vector<std::string>& names, std::string_view unmatched = {});
    void absent(const std::string& reader);
    void noReader();
    // `firstLook`: the card was lying there when the monitor began to watch.
    std::uint64_t arrived(const std::string& reader, bool firstLook = false);
    void cardRead(std::uint64_t arrival, const nfc::Result& result);
    void forget();

    // The state as the card monitor last told it; none while the monitor does
    // not run or has not yet seen the card of the reader in use.
    std::optional<ReaderStatus> state() const;

    // Queues one event for every listener.
    void publish(std::string_view event, std::string_view data);

    // The service stops: every listener is woken to end its stream, and a
    // stream that opens later ends at once. closed() from any thread.
    void close();
    bool closed() const;

private:
    // Unmatched: no listed reader is the one the reader setting names.
    enum class Card { Unknown, Absent, Reading, Present, Unmatched };

    // To every listener, or to the listeners of readings only.
    void publishLocked(const std::string& text, bool readingsOnly = false);
    void demandLocked();
    void release();
    bool cardThereLocked() const { return card_ == Card::Present || card_ == Card::Reading; }
    // "removed" for a card present or being read on another reader than `reader`.
    void leaveOtherReaderLocked(const std::string& reader);
    void dropLocked(const ListenerPtr& listener);

    const EventOptions options_;
    mutable std::mutex mutex_;
    std::vector<ListenerPtr> listeners_;
    std::function<void(bool)> demand_;
    std::optional<std::vector<std::string>> readers_;  // none until the monitor listed them
    Card card_ = Card::Unknown;
    std::string cardReader_;  // the reader of card_; empty when there is no reader
    std::string cardEvent_;   // the "card" event while Present or Unmatched
    std::uint64_t arrival_ = 0;
    bool closed_ = false;
    std::size_t holds_ = 0;
    bool demanded_ = false;  // what demand_ was last told
    // The arrival whose placement was written or served (0: none), and a
    // write while nobody watched (see written()).
    std::uint64_t usedArrival_ = 0;
    bool unwatchedWrite_ = false;
    // The arrival whose reading was asked for, and its event once read.
    std::uint64_t readingAsked_ = 0;
    std::string readingEvent_;
};

}  // namespace app
