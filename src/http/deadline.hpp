// One connection's deadline: a time after which a callback runs (the session
// cancels its pending read there), moved as the connection goes from one phase
// to the next. Moving it later costs no timer operation: the timer wakes at the
// old time and waits again. Only a deadline earlier than the timer's re-arms it,
// so that a keep-alive connection pays nothing per request for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "http/asio.hpp"

namespace http {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // `onExpiry` runs on `executor` when a deadline passes, unless moved or
    // cleared before.
    Deadline(const asio::any_io_executor& executor, std::function<void()> onExpiry);
    ~Deadline();  // NOLINT(bugprone-exception-escape): see the definition
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void at(Clock::time_point when);
    void after(Clock::duration wait) { at(Clock::now() + wait); }
    // No deadline until the next at() or after().
    void clear();
    // clear(), and the timer's pending wait ends now (a connection that ends
    // leaves no timer behind).
    void stop();
    // The last deadline passed (until the next at() or after()).
    bool expired() const;

private:
    struct State;
    static void wait(const std::shared_ptr<State>& state);
    // Shared with the timer's pending wait, which may end after the connection.
    std::shared_ptr<State> state_;
};

}  // namespace http
