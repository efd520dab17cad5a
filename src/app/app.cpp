#include "app/app.hpp"

#include "app/replies.hpp"
#include "http/console.hpp"
#include "http/cors.hpp"
#include "http/logger.hpp"
#include "http/mode.hpp"
#include "http/recovery.hpp"

namespace app {

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the replies below are named variables.)
asio::awaitable<void> getNfcCidHandler(CardService& cards, http::Context& ctx) {
    nfc::Result result = co_await cards.getNfcId();
    http::JsonObject body = reply(result, "sid");
    ctx.json(200, body);
}

asio::awaitable<void> writeNfcHandler(CardService& cards, http::Context& ctx) {
    std::optional<std::string> field = co_await ctx.postForm("data");
    if (ctx.bodyCutOff().has_value()) {
        // The client left mid-upload: what it meant to write is unknown, and a
        // write of what arrived would replace what the tag holds with it.
        const http::Context::BodyCutOff cut = *ctx.bodyCutOff();
        ctx.addError("request body cut off after " + std::to_string(cut.received) + " bytes");
        ctx.setStatus(400);
        if (cut.answerable) {
            ctx.writeHeaderNow();
        } else {
            ctx.dropConnection();
        }
        co_return;
    }
    std::string data = field.value_or("");
    http::writeOut(echoLine(data));
    nfc::Result result = co_await cards.writeNfcCard(data);
    if (!result.error) result.text = kWritten;
    http::JsonObject body = reply(result, "msg");
    ctx.json(200, body);
}

asio::awaitable<void> readNfcHandler(CardService& cards, http::Context& ctx) {
    nfc::TagRead read = co_await cards.readNfcCard();
    http::JsonObject body = reply(read.result, read.kind == nfc::RecordKind::Text ? "text" : "uri");
    ctx.json(200, body);
}

namespace {

// Every card route is registered here: guarded, so that the cross-origin step
// refuses the origins and hosts that may not use the reader before any card
// operation starts.
void cardRoute(http::Engine& engine, std::string method, std::string path, std::string name, http::Handler handler) {
    engine.handle(std::move(method), std::move(path), std::move(name), std::move(handler), http::RouteAccess::Guarded);
}

}  // namespace

http::Engine buildEngine(CardService& cards, const Access& access) {
    http::Engine engine({http::requestLogger(), http::recoveryMiddleware()});
    http::debugNotice("[WARNING] The engine was created with the request logger and the recovery "
                      "middleware already attached.\n");
    http::debugNotice("[WARNING] Running in \"debug\" mode. In production, switch to \"release\" mode "
                      "by starting the service with NFC_BRIDGE_MODE=release in its environment.\n");

    http::debugNotice(accessNotice(access));

    http::CorsConfig corsConfig = http::defaultCorsConfig();
    corsConfig.allowAllOrigins = access.origins.empty();
    corsConfig.allowOrigins = access.origins;
    corsConfig.checkHost = access.checkHost;
    corsConfig.allowHosts = access.hosts;
    engine.use(http::corsMiddleware(corsConfig));

    cardRoute(engine, "GET", "/getnfcid", "main.getNfcCidHandler",
              [&cards](http::Context& ctx) { return getNfcCidHandler(cards, ctx); });
    cardRoute(engine, "POST", "/writenfc", "main.writeNfcHandler",
              [&cards](http::Context& ctx) { return writeNfcHandler(cards, ctx); });
    cardRoute(engine, "GET", "/readnfc", "main.readNfcHandler",
              [&cards](http::Context& ctx) { return readNfcHandler(cards, ctx); });
    return engine;
}

}  // namespace app
