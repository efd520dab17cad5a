// The application: the HTTP engine with its middlewares and the card routes, over
// the card queue and the event hub it is given.
#pragma once

#include "app/card_monitor.hpp"
#include "app/card_queue.hpp"
#include "app/settings.hpp"
#include "app/event_hub.hpp"
#include "app/tap_writes.hpp"
#include "http/engine.hpp"

namespace app {

// Writes the engine's start-up notices (debug mode) as it builds: the two
// warnings, who may use the reader, then one line per route. The default
// access lets every origin and host use the card routes.
http::Engine buildEngine(CardQueue& cards, EventHub& events, TapWrites& taps, const Access& access = {});

// The UID read of the card monitor: GET /getnfcid's card cycle, queued behind the
// card operations asked for before it, and answered within the card timeout.
CardMonitor::ReadCard queuedUidRead(CardQueue& cards);

// The route handlers, as the route table names them.
asio::awaitable<void> getNfcCidHandler(CardQueue& cards, http::Context& ctx);
asio::awaitable<void> writeNfcHandler(CardQueue& cards, EventHub& events, http::Context& ctx);
asio::awaitable<void> readNfcHandler(CardQueue& cards, http::Context& ctx);
// ?ndef=1 adds the readings of the tags put on the reader (message_routes.hpp).
asio::awaitable<void> eventsHandler(EventHub& events, CardQueue& cards, http::Context& ctx);

}  // namespace app
