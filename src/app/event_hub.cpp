#include "app/event_hub.hpp"

#include "nfc/pcsc/reader_choice.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "http/json.hpp"

namespace app {

struct EventHub::Listener {
    boost::asio::any_io_executor executor;
    std::function<void(bool)> wake;  // only touched on `executor`
    // Under the hub's lock:
    std::string queue;
    std::size_t inFlight = 0;  // taken, not yet written
    bool cut = false;
    bool wakePosted = false;
    bool readings = false;
};

namespace {

std::string removedEvent(const std::string& reader) { return eventText("removed", http::toJson({{"reader", reader}})); }

}  // namespace

std::string eventText(std::string_view event, std::string_view data) {
    std::string text;
    text.reserve(event.size() + data.size() + 16);
    text += "event: ";
    text += event;
    text += "\ndata: ";
    text += data;
    text += "\n\n";
    return text;
}

std::optional<std::string> readerInUse(const std::vector<std::string>& readers, std::string_view pattern) {
    nfc::ReaderChoice choice = nfc::chooseReader(readers, pattern);
    if (choice.error) return std::nullopt;
    return choice.reader;
}

EventHub::EventHub(EventOptions options) : options_(options) {}

EventHub::ListenerPtr EventHub::join(boost::asio::any_io_executor executor, std::function<void(bool)> wake,
                                     bool readings) {
    auto listener = std::make_shared<Listener>();
    listener->executor = std::move(executor);
    listener->wake = std::move(wake);
    listener->readings = readings;
    std::lock_guard lock(mutex_);
    if (readers_) listener->queue += eventText("readers", http::toJson({{"readers", *readers_}}));
    if (card_ == Card::Unmatched) {
        listener->queue += cardEvent_;
    } else if (!cardReader_.empty()) {
        if (card_ == Card::Absent) listener->queue += removedEvent(cardReader_);
        if (card_ == Card::Present) listener->queue += cardEvent_;
        if (card_ == Card::Present && readings) listener->queue += readingEvent_;
    }
    listeners_.push_back(listener);
    demandLocked();
    return listener;
}

void EventHub::demandLocked() {
    const bool wanted = !listeners_.empty() || holds_ > 0;
    if (wanted == demanded_) return;
    demanded_ = wanted;
    if (demand_) demand_(wanted);
}

EventHub::Hold EventHub::hold() {
    {
        std::lock_guard lock(mutex_);
        ++holds_;
        demandLocked();
    }
    // Not a pointer to anything: its deleter is the release.
    return {static_cast<void*>(this), [](void* hub) { static_cast<EventHub*>(hub)->release(); }};
}

void EventHub::release() {
    std::lock_guard lock(mutex_);
    --holds_;
    demandLocked();
}

bool EventHub::claimPlacement() {
    std::lock_guard lock(mutex_);
    if (!cardThereLocked() || usedArrival_ == arrival_) return false;
    usedArrival_ = arrival_;
    return true;
}

void EventHub::written() {
    std::lock_guard lock(mutex_);
    if (cardThereLocked()) {
        usedArrival_ = arrival_;
        // The reading kept for listeners that join is of the message before:
        // the next one to join has the tag read again.
        readingEvent_.clear();
        readingAsked_ = 0;
    } else if (card_ == Card::Unknown) {
        unwatchedWrite_ = true;
    }
}

std::optional<std::uint64_t> EventHub::readingWanted() {
    std::lock_guard lock(mutex_);
    if (!cardThereLocked() || readingAsked_ == arrival_) return std::nullopt;
    const bool listening = std::any_of(listeners_.begin(), listeners_.end(),
                                       [](const ListenerPtr& listener) { return listener->readings; });
    if (!listening) return std::nullopt;
    readingAsked_ = arrival_;
    return arrival_;
}

void EventHub::reading(std::uint64_t arrival, std::string_view event, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (!cardThereLocked() || arrival != arrival_) return;  // the card left meanwhile
    readingEvent_ = eventText(event, data);
    publishLocked(readingEvent_, true);
}

void EventHub::leave(const ListenerPtr& listener) {
    listener->wake = nullptr;
    std::lock_guard lock(mutex_);
    dropLocked(listener);
}

void EventHub::dropLocked(const ListenerPtr& listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    demandLocked();
}

bool EventHub::take(const ListenerPtr& listener, std::string& out) {
    std::lock_guard lock(mutex_);
    listener->wakePosted = false;
    out.clear();
    if (listener->cut) return false;
    out.swap(listener->queue);
    listener->inFlight = out.size();
    return true;
}

void EventHub::sent(const ListenerPtr& listener) {
    std::lock_guard lock(mutex_);
    listener->inFlight = 0;
}

std::size_t EventHub::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

void EventHub::onDemand(std::function<void(bool)> demand) {
    std::lock_guard lock(mutex_);
    demand_ = std::move(demand);
    // A monitor set up after the demand began learns of it at once.
    if (demand_ && demanded_) demand_(true);
}

void EventHub::publish(std::string_view event, std::string_view data) {
    std::lock_guard lock(mutex_);
    publishLocked(eventText(event, data));
}

void EventHub::publishLocked(const std::string& text, bool readingsOnly) {
    // Copied, as cutting a listener off changes the list.
    std::vector<ListenerPtr> all = listeners_;
    for (const ListenerPtr& listener : all) {
        if (readingsOnly && !listener->readings) continue;
        if (listener->inFlight + listener->queue.size() + text.size() > options_.unsentLimit) {
            listener->cut = true;
            listener->queue.clear();
            listener->queue.shrink_to_fit();
            dropLocked(listener);
        } else {
            listener->queue += text;
            if (listener->wakePosted) continue;
        }
        listener->wakePosted = true;
        boost::asio::post(listener->executor, [listener, cut = listener->cut] {
            if (listener->wake) listener->wake(cut);
        });
    }
}

void EventHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const ListenerPtr& listener : listeners_) {
        if (std::exchange(listener->wakePosted, true)) continue;
        boost::asio::post(listener->executor, [listener] {
            if (listener->wake) listener->wake(false);
        });
    }
}

bool EventHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void EventHub::readers(const std::vector<std::string>& names, std::string_view unmatched) {
    std::lock_guard lock(mutex_);
    const bool changed = readers_ != names;
    if (changed) {
        readers_ = names;
        publishLocked(eventText("readers", http::toJson({{"readers", names}})));
    }
    if (unmatched.empty()) {
        // A reader is in use now (its card state follows), or none is listed.
        if (card_ == Card::Unmatched) {
            card_ = Card::Absent;
            cardEvent_.clear();
        }
        return;
    }
    std::string event = eventText(
        "card", http::toJson({{"error", std::string(unmatched)}, {"reader", std::string()}, {"sid", std::string()}}));
    if (!changed && card_ == Card::Unmatched && cardEvent_ == event) return;
    leaveOtherReaderLocked("");
    card_ = Card::Unmatched;
    cardReader_.clear();
    cardEvent_ = std::move(event);
    publishLocked(cardEvent_);
}

void EventHub::leaveOtherReaderLocked(const std::string& reader) {
    if ((card_ == Card::Present || card_ == Card::Reading) && cardReader_ != reader) {
        publishLocked(removedEvent(cardReader_));
        card_ = Card::Absent;
    }
}

void EventHub::absent(const std::string& reader) {
    std::lock_guard lock(mutex_);
    unwatchedWrite_ = false;
    leaveOtherReaderLocked(reader);
    if (card_ == Card::Absent && cardReader_ == reader) return;
    card_ = Card::Absent;
    cardReader_ = reader;
    publishLocked(removedEvent(reader));
}

void EventHub::noReader() {
    std::lock_guard lock(mutex_);
    leaveOtherReaderLocked("");
    // Unmatched stays until the list that follows says otherwise, so that the
    // same list again repeats nothing.
    if (card_ != Card::Unmatched) card_ = Card::Absent;
    cardReader_.clear();
}

std::uint64_t EventHub::arrived(const std::string& reader, bool firstLook) {
    std::lock_guard lock(mutex_);
    leaveOtherReaderLocked(reader);
    card_ = Card::Reading;
    cardReader_ = reader;
    readingEvent_.clear();
    ++arrival_;
    if (firstLook && unwatchedWrite_) usedArrival_ = arrival_;
    unwatchedWrite_ = false;
    return arrival_;
}

void EventHub::cardRead(std::uint64_t arrival, const nfc::Result& result) {
    std::lock_guard lock(mutex_);
    if (card_ != Card::Reading || arrival != arrival_) return;  // the card left meanwhile
    http::JsonObject data{{"reader", cardReader_}, {"sid", result.error ? std::string() : result.text}};
    if (result.error) data["error"] = result.error->text;
    card_ = Card::Present;
    cardEvent_ = eventText("card", http::toJson(data));
    publishLocked(cardEvent_);
}

std::optional<ReaderStatus> EventHub::state() const {
    std::lock_guard lock(mutex_);
    if (!readers_ || card_ == Card::Unknown) return std::nullopt;
    // A card whose UID is still being read lies on the reader all the same.
    return ReaderStatus{*readers_, cardReader_, card_ == Card::Present || card_ == Card::Reading};
}

void EventHub::forget() {
    std::lock_guard lock(mutex_);
    // A card written during its placement may still lie there when the
    // monitor starts again: it must not count as a new placement then.
    if (cardThereLocked() && usedArrival_ == arrival_) unwatchedWrite_ = true;
    readingEvent_.clear();
    readers_.reset();
    card_ = Card::Unknown;
    cardReader_.clear();
    cardEvent_.clear();
    ++arrival_;  // a read still under way reports nothing
}

}  // namespace app
