// The card monitor: follows the reader list and the card on the reader in use
// with SCardGetStatusChange, on a PC/SC context and a thread of its own, and
// tells the event hub. It runs only while the hub has listeners: the first one
// starts it, and when the last one leaves SCardCancel wakes it to stop.
//
// A card coming onto the reader (the change from empty to present) has its UID
// read once, through the card queue's queue and card cycle, whatever the
// number of listeners. The in-use and exclusive changes that the service's own
// card operations cause are not arrivals.
//
// While the PC/SC service is away (no context, or a call fails) the reader list
// is empty, and establishing a context is retried with a growing delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/event_hub.hpp"
#include "nfc/pcsc/pcsc.hpp"
#include "nfc/result.hpp"

namespace app {

struct MonitorOptions {
    // Delays between attempts to reach the PC/SC service: the first, doubled up to the last.
    std::chrono::milliseconds retryFirst{250};
    std::chrono::milliseconds retryMax{4000};
    // Longest single wait for a change. A wait normally ends with a change or
    // with SCardCancel; this only bounds one whose cancel came just before it.
    DWORD waitLimit = 10000;
    // The reader in use: as the card routes choose it (NFC_BRIDGE_READER).
    std::string reader;
};

class CardMonitor {
public:
    // Reads the UID of the card on the reader in use and calls `done` with the
    // result, from any thread.
    using ReadCard = std::function<void(std::function<void(nfc::Result)> done)>;
    // Told of each card coming onto the reader in use (the hub's arrival),
    // after its UID read was asked for, on the monitor's thread: what it asks
    // of the card queue runs after that read.
    using Arrived = std::function<void(std::uint64_t arrival)>;

    CardMonitor(nfc::Pcsc& pcsc, EventHub& hub, ReadCard readCard, MonitorOptions options = {}, Arrived arrived = {});
    // stop(), then waits for both threads: only once stopped() when PC/SC may hang.
    ~CardMonitor();
    CardMonitor(const CardMonitor&) = delete;
    CardMonitor& operator=(const CardMonitor&) = delete;

    // Ends the monitor: the wait under way is cancelled and the context
    // released on the monitor's thread; returns at once.
    void stop();
    // Waits until the monitor's thread has ended or `until`; whether it has.
    bool waitStopped(std::chrono::steady_clock::time_point until);

private:
    void setWanted(bool wanted);
    void cancelLoop();
    bool wanted();
    void loop();
    // Follows the service while wanted; returns when no longer wanted.
    void watch();
    // Follows one context: the status of the call that ended it
    // (SCARD_E_CANCELLED when no longer wanted).
    LONG follow(SCARDCONTEXT ctx);
    // The card state of the reader in use, as one wait reported it.
    void cardState(const std::string& reader, DWORD before, DWORD now);
    // After each wait for a change.
    void waitEnded();
    // Waits `delay` unless the monitor stops being wanted first; false then.
    bool pause(std::chrono::milliseconds delay);

    nfc::Pcsc& pcsc_;
    EventHub& hub_;
    ReadCard readCard_;
    Arrived arrived_;
    const MonitorOptions options_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool wanted_ = false;
    bool stopping_ = false;
    bool ended_ = false;               // the monitor's thread is done
    std::optional<SCARDCONTEXT> ctx_;  // the context being followed, for cancel
    bool cancelSent_ = false;          // SCardCancel made on ctx_
    bool cancelling_ = false;          // the canceller is in SCardCancel: ctx_ stays

    // The monitor thread's own knowledge of the card on the reader in use.
    std::optional<bool> present_;

    std::thread thread_;  // last: they start once everything they use exists
    std::thread canceller_;
};

}  // namespace app
