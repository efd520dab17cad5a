// The application: the HTTP engine with its middlewares and the card routes, over
// the card service and the event hub it is given.
#pragma once

#include "app/card_monitor.hpp"
#include "app/card_service.hpp"
#include "app/settings.hpp"
#include "app/event_hub.hpp"
#include "http/engine.hpp"

namespace app {

// Writes the engine's start-up notices (debug mode) as it builds: the two
// warnings, who may use the reader, then one line per route. The default
// access lets every origin and host use the card routes.
http::Engine buildEngine(CardService& cards, EventHub& events, const Access& access = {});

// The UID read of the card monitor: GET /getnfcid's card cycle, queued behind the
// card operations asked for before it, and answered within the card timeout.
CardMonitor::ReadCard queuedUidRead(CardService& cards);

// The route handlers, as the route table names them.
asio::awaitable<void> getNfcCidHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> writeNfcHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> readNfcHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> eventsHandler(EventHub& events, http::Context& ctx);

}  // namespace app
