#include "app/stop.hpp"

#include <boost/asio/steady_timer.hpp>

namespace app {

asio::awaitable<void> stopServing(StopParts parts, std::chrono::steady_clock::time_point cardsUntil,
                                  std::chrono::milliseconds grace) {
    parts.server.stopAccepting();
    parts.cards.close();
    parts.events.close();
    parts.monitor.stop();

    // The card thread is not waited on here (PC/SC may hold it): its request
    // is looked at every few milliseconds while the I/O thread serves on.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (parts.cards.unanswered() && std::chrono::steady_clock::now() < cardsUntil) {
        timer.expires_after(std::chrono::milliseconds(10));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    parts.cards.abandon();
    co_await parts.server.closeConnections(grace);
}

}  // namespace app
