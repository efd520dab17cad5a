#include "app/app.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>

#include "app/message_routes.hpp"
#include "app/replies.hpp"
#include "app/status.hpp"
#include "app/texts.hpp"
#include "console/write.hpp"
#include "http/cors.hpp"
#include "http/logger.hpp"
#include "http/debug_notice.hpp"
#include "http/query.hpp"
#include "http/recovery.hpp"
#include "nfc/operations.hpp"

namespace app {

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the replies below are named variables.)
asio::awaitable<void> getNfcCidHandler(CardQueue& cards, http::Context& ctx) {
    nfc::Result result = co_await cards.getNfcId();
    http::JsonObject body = reply(result, "sid");
    ctx.json(200, body);
}

asio::awaitable<void> writeNfcHandler(CardQueue& cards, EventHub& events, http::Context& ctx) {
    // What a message can carry is kept; of a longer text only its length.
    std::optional<http::Context::FormValue> field = co_await ctx.postForm("data", nfc::kMostTextBytes);
    if (refuseCutBody(ctx)) co_return;
    if (ctx.formOverLimit()) {
        const nfc::Result refused{"", nfc::Error{nfc::ErrorKind::Refused, std::string(texts::kBodyOverFormLimit)}};
        http::JsonObject body = reply(refused, "msg");
        ctx.json(200, body);
        co_return;
    }
    if (field && field->cut()) {
        // The write's own refusal, from the length as sent; no echo line, as the
        // text is not all here.
        const nfc::Result refused{"", nfc::refuseTextOfLength(field->length)};
        http::JsonObject body = reply(refused, "msg");
        ctx.json(200, body);
        co_return;
    }
    std::string data = field ? std::move(field->bytes) : std::string();
    console::writeOut(echoLine(data));
    nfc::Result result = co_await cards.writeNfcCard(data);
    if (!result.error) result.text = texts::kWritten;
    if (!result.error) events.written();
    http::JsonObject body = reply(result, "msg");
    ctx.json(200, body);
}

asio::awaitable<void> readNfcHandler(CardQueue& cards, http::Context& ctx) {
    nfc::TagRead read = co_await cards.readNfcCard();
    http::JsonObject body = reply(read.result, read.kind == nfc::RecordKind::Text ? "text" : "uri");
    ctx.json(200, body);
}

namespace {

// Every card route is registered here: guarded, so that the cross-origin step
// refuses the origins and hosts that may not use the reader before any card
// operation starts.
void cardRoute(http::Engine& engine, std::string method, std::string path, const std::string& name,
               http::Handler handler) {
    engine.handle(std::move(method), std::move(path), name, std::move(handler), http::RouteAccess::Guarded);
}

}  // namespace

CardMonitor::ReadCard queuedUidRead(CardQueue& cards) {
    return [&cards](std::function<void(nfc::Result)> done) {
        cards.ask(ReadUid{}, [done = std::move(done)](const std::exception_ptr& failure, CardResult result) {
            if (!failure) {
                done(std::get<nfc::Result>(std::move(result)));
                return;
            }
            // Abnormal; the monitor still gets an answer.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& unwound) {
                done(nfc::Result{{}, nfc::Error{nfc::ErrorKind::Pcsc, unwound.what()}});
            }
        });
    };
}

// The stream of a listener: its queued events as they come, a comment line when
// it has been idle for the comment interval, until the client leaves, the hub
// cuts it off, or the service stops (the stream then ends as a whole answer).
asio::awaitable<void> eventsHandler(EventHub& events, CardQueue& cards, http::Context& ctx) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    ctx.headers().set(boost::beast::http::field::cache_control, "no-store");
    auto clientLeft = [&timer] { timer.cancel(); };
    if (!co_await ctx.startStream(200, "text/event-stream", clientLeft)) co_return;

    const std::string cutReason = texts::eventStreamCutOff(events.options().unsentLimit);
    const bool readings = http::queryValue(ctx.request().rawQuery, "ndef") == "1";
    EventHub::ListenerPtr listener = events.join(
        executor,
        [&ctx, &timer, &cutReason](bool cut) {
            if (cut) ctx.cutStream(cutReason);  // also ends a piece being written
            timer.cancel();
        },
        readings);
    // The card lying on the reader, when nobody asked for its reading yet.
    if (std::optional<std::uint64_t> arrival = events.readingWanted()) askReading(cards, events, *arrival);
    std::string pending;
    auto idleUntil = std::chrono::steady_clock::now() + events.options().commentInterval;
    for (;;) {
        if (!events.take(listener, pending)) {
            ctx.cutStream(cutReason);
            break;
        }
        if (pending.empty() && events.closed()) break;
        if (pending.empty() && std::chrono::steady_clock::now() >= idleUntil) pending = ": keep-alive\n\n";
        if (!pending.empty()) {
            bool open = co_await ctx.send(pending);
            events.sent(listener);
            if (!open) break;
            idleUntil = std::chrono::steady_clock::now() + events.options().commentInterval;
            continue;
        }
        if (!ctx.streamOpen()) break;
        timer.expires_at(idleUntil);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    events.leave(listener);
}

http::Engine buildEngine(CardQueue& cards, EventHub& events, TapWrites& taps, const Access& access) {
    http::Engine engine({http::requestLogger(), http::recoveryMiddleware()});
    http::debugNotice(texts::kMiddlewareAttached);
    http::debugNotice(texts::kDebugMode);

    http::debugNotice(accessNotice(access));

    http::CorsConfig corsConfig = http::defaultCorsConfig();
    corsConfig.allowAllOrigins = access.origins.empty();
    corsConfig.allowOrigins = access.origins;
    corsConfig.checkHost = access.checkHost;
    corsConfig.allowHosts = access.hosts;
    // A page refused GET /status may read why: it tells the page "not allowed"
    // apart from "not running", and nothing of the card.
    corsConfig.readableRefusals = {"/status"};
    engine.use(http::corsMiddleware(corsConfig));

    cardRoute(engine, "GET", "/getnfcid", "main.getNfcCidHandler",
              [&cards](http::Context& ctx) { return getNfcCidHandler(cards, ctx); });
    cardRoute(engine, "POST", "/writenfc", "main.writeNfcHandler",
              [&cards, &events](http::Context& ctx) { return writeNfcHandler(cards, events, ctx); });
    cardRoute(engine, "GET", "/readnfc", "main.readNfcHandler",
              [&cards](http::Context& ctx) { return readNfcHandler(cards, ctx); });
    cardRoute(engine, "GET", "/events", "main.eventsHandler",
              [&events, &cards](http::Context& ctx) { return eventsHandler(events, cards, ctx); });
    // Guarded like the card routes: the reader list is none of an unlisted page's business.
    engine.handle(
        "GET", "/status", "main.statusHandler",
        [&cards, &events](http::Context& ctx) { return statusHandler(cards, events, ctx); },
        http::RouteAccess::Guarded);
    // The whole message's routes (message_routes.hpp), listed after the others.
    cardRoute(engine, "GET", "/ndef", "main.getNdefHandler",
              [&cards](http::Context& ctx) { return getNdefHandler(cards, ctx); });
    cardRoute(engine, "POST", "/ndef", "main.postNdefHandler", [&cards, &events, &taps, access](http::Context& ctx) {
        return postNdefHandler(cards, events, taps, access, ctx);
    });
    cardRoute(engine, "POST", "/ndef/readonly", "main.postReadOnlyHandler",
              [&cards, &events, &taps, access](http::Context& ctx) {
                  return postReadOnlyHandler(cards, events, taps, access, ctx);
              });
    return engine;
}

}  // namespace app
