// The sockets of hostile-client: many plain TCP connections driven by one
// poll loop, each with bytes to send (refilled on demand, for the endless
// bodies) and what the service answered, so that an attack can keep sending
// while it watches for an answer or a close; and the figures of the service's
// process that each attack needs (peak RSS sampled in the background, the
// descriptors it holds).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace hostile {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct Conn {
    int fd = -1;
    std::string_view pending;  // still to send; points into `own` or into storage that outlives the loop
    std::string own;
    std::uint64_t sentBytes = 0;
    std::string in;  // the first kKeptAnswerBytes received; the rest is counted only
    std::uint64_t receivedBytes = 0;
    bool peerClosed = false;  // the service ended its side (end of stream)
    bool reset = false;       // a send or receive failed (ECONNRESET, EPIPE)
    int error = 0;            // errno of that failure, or of the connect

    bool open() const { return fd >= 0 && !peerClosed && !reset; }
    // Sets the bytes to send next (kept in `own`).
    void queue(std::string bytes);
};

inline constexpr std::size_t kKeptAnswerBytes = 64 * 1024;

// A connection to host:port (blocking connect, then non-blocking); fd -1 and
// `error` set when it failed.
Conn connectTo(const std::string& host, std::uint16_t port);
void closeAll(std::vector<Conn>& conns);

// What refills a connection whose pending bytes are all sent: false when it
// has nothing more to send (its bound is reached).
using Refill = std::function<bool(Conn&)>;

// Sends and receives on every open connection until `done()` says so or
// `until` passes. A connection stops sending once it has received a byte or
// was closed when `stopOnAnswer` is set (an answer ends a hostile body).
void pump(std::vector<Conn>& conns, Clock::time_point until, const Refill& refill, const std::function<bool()>& done,
          bool stopOnAnswer);

// The answer's status code from the received bytes, 0 while there is no
// whole status line.
int statusOf(const Conn& c);
// The body of a Content-Length answer once all of it has arrived.
bool answerComplete(const Conn& c, std::string* body = nullptr);

// The service's process as /proc shows it.
std::uint64_t rssKiB(pid_t pid);
std::uint64_t hwmKiB(pid_t pid);
// User and system CPU time of the process so far, in seconds (/proc/PID/stat).
double cpuSeconds(pid_t pid);
// Resets VmHWM to the current VmRSS (writes 5 to clear_refs); false when not allowed.
bool resetPeak(pid_t pid);
// Descriptor number -> what it refers to ("socket:[123]", a path).
std::map<int, std::string> descriptors(pid_t pid);

// Samples VmRSS every `period` on a thread of its own and keeps the largest;
// `over` turns true once it passes `guardKiB` (the attack then stops, so that a
// service without bounds does not take the machine's memory).
class PeakSampler {
public:
    PeakSampler(pid_t pid, Millis period, std::uint64_t guardKiB);
    ~PeakSampler();
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    std::uint64_t peakKiB() const { return peak_.load(); }
    bool over() const { return over_.load(); }

private:
    pid_t pid_;
    Millis period_;
    std::uint64_t guardKiB_;
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<bool> over_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hostile
