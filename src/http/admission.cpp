#include "http/admission.hpp"

#include <utility>

namespace http {

std::optional<Admission::Id> Admission::enter(Evict evict) {
    std::vector<Evict> closing;
    std::optional<Id> admitted;
    {
        std::lock_guard lock(mutex_);
        if (counted_ >= limits_.maxConnections) {
            auto it = victim();
            if (it == entries_.end()) return std::nullopt;
            markEvicting(it->second, closing);
        }
        const Id id = next_++;
        Entry entry;
        entry.evict = std::move(evict);
        entry.since = ++clock_;
        entries_.emplace(id, std::move(entry));
        ++counted_;
        admitted = id;
    }
    for (auto& close : closing) close();
    return admitted;
}

void Admission::leave(Id id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    if (!entry.evicting) {
        --counted_;
        if (entry.phase == Phase::Head) headBytes_ -= entry.bytes;
    }
    if (entry.phase == Phase::Stream) --streams_;
    entries_.erase(it);
}

void Admission::idle(Id id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) setPhase(it->second, Phase::Idle);
}

void Admission::head(Id id, std::size_t bytes) {
    std::vector<Evict> closing;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        Entry& entry = it->second;
        if (entry.phase != Phase::Head) setPhase(entry, Phase::Head);
        if (!entry.evicting) headBytes_ = headBytes_ - entry.bytes + bytes;
        entry.bytes = bytes;
        while (headBytes_ > limits_.headBudget) {
            // Only a head that holds bytes gives any back.
            auto oldest = oldestHead(true);
            if (oldest == entries_.end()) break;
            markEvicting(oldest->second, closing);
        }
    }
    for (auto& close : closing) close();
}

void Admission::busy(Id id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    setPhase(entry, Phase::Busy);
    // Asked to close while its head was finishing: it serves its request now,
    // and counts again.
    if (entry.evicting) {
        entry.evicting = false;
        ++counted_;
    }
}

bool Admission::stream(Id id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    if (it->second.phase == Phase::Stream) return true;
    if (streams_ >= limits_.maxStreams()) return false;
    setPhase(it->second, Phase::Stream);
    return true;
}

std::size_t Admission::connections() const {
    std::lock_guard lock(mutex_);
    return counted_;
}

std::size_t Admission::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::size_t Admission::headBytes() const {
    std::lock_guard lock(mutex_);
    return headBytes_;
}

void Admission::setPhase(Entry& entry, Phase phase) {
    if (entry.phase == phase) return;
    if (entry.phase == Phase::Head && !entry.evicting) headBytes_ -= entry.bytes;
    if (entry.phase == Phase::Stream) --streams_;
    if (phase == Phase::Stream) ++streams_;
    entry.phase = phase;
    entry.bytes = 0;
    entry.since = ++clock_;
}

void Admission::markEvicting(Entry& entry, std::vector<Evict>& out) {
    entry.evicting = true;
    --counted_;
    if (entry.phase == Phase::Head) headBytes_ -= entry.bytes;
    out.push_back(entry.evict);
}

Admission::Map::iterator Admission::victim() {
    auto best = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.evicting || entry.phase != Phase::Idle) continue;
        if (best == entries_.end() || entry.since < best->second.since) best = it;
    }
    return best != entries_.end() ? best : oldestHead(false);
}

Admission::Map::iterator Admission::oldestHead(bool holdingBytes) {
    auto best = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.evicting || entry.phase != Phase::Head || (holdingBytes && entry.bytes == 0)) continue;
        if (best == entries_.end() || entry.since < best->second.since) best = it;
    }
    return best;
}

}  // namespace http
