// A lock that hands itself to waiters in the order they asked for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nfc {

// Meets BasicLockable, for std::lock_guard.
class TicketLock {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }

    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    // Holders and waiters: tickets handed out and not yet given back.
    std::uint64_t pending() const {
        std::lock_guard guard(mutex_);
        return next_ - serving_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace nfc
