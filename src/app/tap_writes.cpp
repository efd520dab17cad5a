#include "app/tap_writes.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace app {

std::uint64_t TapWrites::add(TapOperation operation, Done done) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = ++tickets_;
        waiting_.push_back({ticket, std::move(operation), std::move(done)});
    }
    serve();
    return ticket;
}

bool TapWrites::withdraw(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
    if (it == waiting_.end()) return false;
    waiting_.erase(it);
    return true;
}

std::size_t TapWrites::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void TapWrites::cardArrived() { serve(); }

void TapWrites::serve() {
    std::optional<Waiter> served;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty() || !hub_.claimPlacement()) return;
        served = std::move(waiting_.front());
        waiting_.pop_front();
    }
    CardOperation operation =
        std::visit([](auto& chosen) -> CardOperation { return std::move(chosen); }, served->operation);
    cards_.ask(std::move(operation),
               [done = std::move(served->done)](const std::exception_ptr& failure, CardResult result) {
                   nfc::NdefWrite written;
                   if (!failure) {
                       written = std::get<nfc::NdefWrite>(std::move(result));
                   } else {
                       // Abnormal; the waiting request still gets an answer.
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& unwound) {
                           written.error = nfc::Error{nfc::ErrorKind::Pcsc, unwound.what()};
                       }
                   }
                   done(std::move(written));
               });
}

}  // namespace app
