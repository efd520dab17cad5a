#include "app/card_monitor.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "nfc/pcsc/reader_choice.hpp"

namespace app {
namespace {

// pcsc-lite counts the card insertions and removals of a reader in the high 16
// bits of its state.
DWORD eventCount(DWORD state) { return state >> 16; }

// How long a cancel may go unanswered before it is sent again.
constexpr std::chrono::milliseconds kCancelRetry{250};

bool cardPresent(DWORD state) {
    return (state & SCARD_STATE_PRESENT) != 0 && (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) == 0;
}

}  // namespace

CardMonitor::CardMonitor(nfc::Pcsc& pcsc, EventHub& hub, ReadCard readCard, MonitorOptions options, Arrived arrived)
    : pcsc_(pcsc),
      hub_(hub),
      readCard_(std::move(readCard)),
      arrived_(std::move(arrived)),
      options_(std::move(options)),
      thread_([this] { loop(); }),
      canceller_([this] { cancelLoop(); }) {
    hub_.onDemand([this](bool wanted) { setWanted(wanted); });
}

CardMonitor::~CardMonitor() {
    stop();
    thread_.join();
    canceller_.join();
}

void CardMonitor::stop() {
    hub_.onDemand(nullptr);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wanted_ = false;
    }
    changed_.notify_all();
}

bool CardMonitor::waitStopped(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [this] { return ended_; });
}

// Called by the hub under its lock: records the demand and wakes whoever acts on it.
void CardMonitor::setWanted(bool wanted) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        wanted_ = wanted;
    }
    changed_.notify_all();
}

void CardMonitor::cancelLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return (ctx_ && !wanted_ && !cancelSent_) || ended_; });
        if (!(ctx_ && !wanted_ && !cancelSent_)) return;
        const SCARDCONTEXT ctx = *ctx_;
        cancelSent_ = true;
        cancelling_ = true;
        lock.unlock();
        pcsc_.cancel(ctx);
        lock.lock();
        cancelling_ = false;
        changed_.notify_all();
        // A cancel that comes just before the wait begins is lost: it is sent
        // again for as long as the context is followed and not wanted.
        if (!changed_.wait_for(lock, kCancelRetry, [this] { return !ctx_ || wanted_ || ended_; })) cancelSent_ = false;
    }
}

bool CardMonitor::wanted() {
    std::lock_guard lock(mutex_);
    return wanted_;
}

void CardMonitor::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || wanted_; });
        if (stopping_) break;
        lock.unlock();
        watch();
        lock.lock();
    }
    ended_ = true;
    changed_.notify_all();
}

void CardMonitor::waitEnded() {
    // Wanted again: a cancel sent for the wait that ended is spent (or came
    // too early and was lost), and the next leave needs one anew. Not wanted:
    // the context is about to go.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !cancelling_; });
    if (wanted_) cancelSent_ = false;
}

bool CardMonitor::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [this] { return !wanted_; });
}

void CardMonitor::watch() {
    std::chrono::milliseconds delay = options_.retryFirst;
    while (wanted()) {
        SCARDCONTEXT ctx = 0;
        LONG rc = pcsc_.establishContext(ctx);
        if (rc == SCARD_S_SUCCESS) {
            {
                std::lock_guard lock(mutex_);
                ctx_ = ctx;
            }
            rc = follow(ctx);
            // Forgotten before the context goes, so that whoever waits for the
            // release finds the hub ready for the next start.
            if (rc == SCARD_E_CANCELLED) hub_.forget();
            {
                // The canceller may be using the context: it goes once it is done.
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !cancelling_; });
                ctx_.reset();
                cancelSent_ = false;
            }
            pcsc_.releaseContext(ctx);
            if (rc == SCARD_E_CANCELLED) return;
            delay = options_.retryFirst;
        }
        // The service is away, or failed under the context: no readers until it answers again.
        hub_.noReader();
        hub_.readers({});
        if (!pause(delay)) break;
        delay = std::min(delay * 2, options_.retryMax);
    }
    hub_.forget();
}

LONG CardMonitor::follow(SCARDCONTEXT ctx) {
    DWORD listState = 0;
    std::optional<std::string> watched;
    present_.reset();
    for (;;) {
        std::vector<std::string> names;
        LONG rc = pcsc_.listReaders(ctx, names);
        if (rc == SCARD_E_NO_READERS_AVAILABLE) {
            names.clear();
            rc = SCARD_S_SUCCESS;
        }
        if (rc != SCARD_S_SUCCESS) return rc;
        const nfc::ReaderChoice choice = nfc::chooseReader(names, options_.reader);
        std::optional<std::string> reader;
        if (!choice.error) reader = choice.reader;
        if (reader != watched) present_.reset();  // nothing known yet of another reader's card
        watched = reader;
        if (!reader) hub_.noReader();
        // Readers listed, none of them the one asked for: the card routes'
        // error follows the list. With none listed, the empty list says it.
        hub_.readers(names, !reader && !names.empty() ? std::string_view(choice.error->text) : std::string_view());

        // The reader list notification, and the reader in use: the other readers'
        // cards are nobody's concern here.
        std::vector<nfc::ReaderState> states{{nfc::kPnpNotification, listState, 0}};
        if (reader) states.push_back({*reader, SCARD_STATE_UNAWARE, 0});
        bool relist = false;
        while (!relist) {
            if (!wanted()) return SCARD_E_CANCELLED;
            rc = pcsc_.getStatusChange(ctx, options_.waitLimit, states);
            waitEnded();
            if (rc == SCARD_E_TIMEOUT || (rc == SCARD_E_CANCELLED && wanted())) continue;
            if (rc != SCARD_S_SUCCESS) return rc;
            nfc::ReaderState& list = states.front();
            relist = (list.eventState & SCARD_STATE_CHANGED) != 0;
            list.currentState = listState = list.eventState & ~DWORD{SCARD_STATE_CHANGED};
            if (reader) {
                nfc::ReaderState& inUse = states.back();
                cardState(*reader, inUse.currentState, inUse.eventState);
                inUse.currentState = inUse.eventState & ~DWORD{SCARD_STATE_CHANGED};
            }
        }
    }
}

void CardMonitor::cardState(const std::string& reader, DWORD before, DWORD now) {
    if ((now & 0xFFFF & ~DWORD{SCARD_STATE_CHANGED}) == 0) return;  // no state reported
    const bool present = cardPresent(now);
    // Nothing known of this reader's card yet: it lay there before the monitor looked.
    const bool firstLook = !present_.has_value();
    // Present before and now, but the count moved: lifted and put back between two looks.
    const bool replaced =
        present && present_ == true && eventCount(before) != 0 && eventCount(now) != eventCount(before);
    if (!present || replaced) {
        if (present_ != false) hub_.absent(reader);
        present_ = false;
    }
    if (!present || present_ == true) return;

    present_ = true;
    const std::uint64_t arrival = hub_.arrived(reader, firstLook);
    // The hub outlives the card queue, whose queue may still hold the read
    // when the monitor is gone.
    readCard_([&hub = hub_, arrival](const nfc::Result& result) { hub.cardRead(arrival, result); });
    if (arrived_) arrived_(arrival);
}

}  // namespace app
