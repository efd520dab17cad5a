#include "http/deadline.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace http {

struct Deadline::State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    Clock::time_point when = Clock::time_point::max();
    bool waiting = false;
    bool expired = false;
    std::function<void()> onExpiry;
};

Deadline::Deadline(const asio::any_io_executor& executor, std::function<void()> onExpiry)
    : state_(std::make_shared<State>(executor)) {
    state_->onExpiry = std::move(onExpiry);
}

// cancel() throws only when the reactor cannot cancel the wait, which a steady
// timer's never fails to do; a throw would end the process.
// NOLINTNEXTLINE(bugprone-exception-escape)
Deadline::~Deadline() {
    state_->onExpiry = nullptr;
    state_->timer.cancel();
}

void Deadline::at(Clock::time_point when) {
    State& state = *state_;
    state.when = when;
    state.expired = false;
    if (state.waiting && state.timer.expiry() <= when) return;  // it wakes first and waits on
    state.timer.expires_at(when);                               // ends the pending wait, if any
    wait(state_);
}

void Deadline::clear() {
    state_->when = Clock::time_point::max();
    state_->expired = false;
}

void Deadline::stop() {
    clear();
    state_->waiting = false;
    state_->timer.cancel();
}

bool Deadline::expired() const { return state_->expired; }

void Deadline::wait(const std::shared_ptr<State>& state) {
    state->waiting = true;
    state->timer.async_wait([state](const error_code& ec) {
        if (ec == asio::error::operation_aborted) return;  // replaced by a newer wait, or stopped
        state->waiting = false;
        if (!state->onExpiry || state->when == Clock::time_point::max()) return;
        if (Clock::now() < state->when) {
            state->timer.expires_at(state->when);
            wait(state);
            return;
        }
        state->when = Clock::time_point::max();
        state->expired = true;
        state->onExpiry();
    });
}

}  // namespace http
