// The application: the HTTP engine with its middlewares and the card routes, over
// the card service it is given.
#pragma once

#include "app/card_service.hpp"
#include "http/engine.hpp"

namespace app {

// Writes the engine's start-up notices (debug mode) as it builds: the two
// warnings, then one line per route.
http::Engine buildEngine(CardService& cards);

// The route handlers, as the route table names them.
asio::awaitable<void> getNfcCidHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> writeNfcHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> readNfcHandler(CardService& cards, http::Context& ctx);

}  // namespace app
