// The clean stop of the service, run on the server's executor once a stop is
// asked for: no more connections are accepted; queued card requests are
// answered "service stopping" and later ones at once; event streams end; the
// card operation under way may finish until `cardsUntil`, and is then answered
// "service stopping" if its own deadline has not answered it; the card monitor
// stops; the connections still open end (those waiting for a request at once,
// the others after their answer or `grace`); then serving ends.
//
// Nothing is released here: main.cpp keeps the server and its context until
// the card queue and the monitor, which post into it, are gone, and every
// card request is answered before serving ends.
#pragma once

#include <chrono>

#include "app/card_monitor.hpp"
#include "app/card_queue.hpp"
#include "app/event_hub.hpp"
#include "http/server.hpp"

namespace app {

struct StopParts {
    http::Server& server;
    CardQueue& cards;
    EventHub& events;
    CardMonitor& monitor;
};

asio::awaitable<void> stopServing(StopParts parts, std::chrono::steady_clock::time_point cardsUntil,
                                  std::chrono::milliseconds grace);

}  // namespace app
