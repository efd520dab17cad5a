// Which connections the server keeps when clients ask for more than it should
// give: a cap on connections, a share of them for event streams, and a budget
// for the bytes that unfinished request heads hold across connections.
//
// Each connection tells what it is doing (waiting for a request, reading a
// head, serving one, streaming); the admission picks whom to close:
//  - a new connection past the cap makes room by closing a connection idle
//    between requests, else the one whose unfinished head began first (a
//    connection that has sent nothing yet counts as a head since its accept,
//    so that a flood of new connections closes its own oldest); when
//    every connection is serving or streaming, the new one is closed instead;
//  - unfinished heads holding more than the budget between them close the one
//    that began first, until they fit: slow heads cannot crowd out pages;
//  - an event stream past its share is refused (the route answers 503).
// Closing is the connection's own business (its `evict` callback, which may
// run later and on another thread); a connection asked to close counts no
// more, unless it has moved on to serving a request in the meantime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace http {

inline constexpr std::size_t kDefaultMaxConnections = 1000;
inline constexpr std::size_t kHeadBudget = std::size_t{64} << 20;  // 64 MiB

struct AdmissionLimits {
    std::size_t maxConnections = kDefaultMaxConnections;
    std::size_t headBudget = kHeadBudget;
    // At most half of the connections: the rest stay for requests.
    std::size_t maxStreams() const { return maxConnections / 2 > 0 ? maxConnections / 2 : 1; }
};

class Admission {
public:
    using Id = std::uint64_t;
    // Closes the connection: called without the admission's lock held, on the
    // thread that made room; the callback moves to the connection's own thread.
    using Evict = std::function<void()>;

    explicit Admission(const AdmissionLimits& limits = {}) : limits_(limits) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    const AdmissionLimits& limits() const { return limits_; }

    // A new connection: its id, or none when the cap is reached and no
    // connection could be closed to make room (the caller closes it).
    std::optional<Id> enter(Evict evict);
    void leave(Id id);

    // Kept alive after an answer, waiting for the next request.
    void idle(Id id);
    // Reading a request head that so far holds `bytes`; the first call of a
    // head starts its age. A new connection counts as a head from its accept.
    void head(Id id, std::size_t bytes);
    // The head is whole: the request is being served.
    void busy(Id id);
    // The request becomes an event stream: false past the streams' share.
    bool stream(Id id);

    // Counts, for tests and the status of the server.
    std::size_t connections() const;
    std::size_t streams() const;
    std::size_t headBytes() const;

private:
    enum class Phase : std::uint8_t { Idle, Head, Busy, Stream };
    struct Entry {
        Evict evict;
        Phase phase = Phase::Head;
        std::size_t bytes = 0;    // an unfinished head's bytes
        std::uint64_t since = 0;  // when the phase began, in the admission's own order
        bool evicting = false;    // asked to close: counts no more
    };
    using Map = std::unordered_map<Id, Entry>;

    // The connection to close for room: idle first (the longest idle), then the
    // oldest unfinished head; none when all serve or stream. Under the lock.
    Map::iterator victim();
    // The unfinished head that began first; with `holdingBytes`, of those that hold some.
    Map::iterator oldestHead(bool holdingBytes);
    void setPhase(Entry& entry, Phase phase);
    void markEvicting(Entry& entry, std::vector<Evict>& out);

    AdmissionLimits limits_;
    mutable std::mutex mutex_;
    Map entries_;
    Id next_ = 1;
    std::uint64_t clock_ = 0;
    std::size_t counted_ = 0;  // connections not asked to close
    std::size_t streams_ = 0;
    std::size_t headBytes_ = 0;  // of heads not asked to close
};

}  // namespace http
