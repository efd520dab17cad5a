// The application: the HTTP engine with its middlewares and the card routes, over
// the card service it is given.
#pragma once

#include "app/card_service.hpp"
#include "app/settings.hpp"
#include "http/engine.hpp"

namespace app {

// Writes the engine's start-up notices (debug mode) as it builds: the two
// warnings, who may use the reader, then one line per route. The default
// access lets every origin and host use the card routes.
http::Engine buildEngine(CardService& cards, const Access& access = {});

// The route handlers, as the route table names them.
asio::awaitable<void> getNfcCidHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> writeNfcHandler(CardService& cards, http::Context& ctx);
asio::awaitable<void> readNfcHandler(CardService& cards, http::Context& ctx);

}  // namespace app
