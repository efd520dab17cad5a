#include "app/message_routes.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>

#include "app/lock_access.hpp"
#include "app/replies.hpp"
#include "app/texts.hpp"
#include "http/cors.hpp"
#include "http/query.hpp"
#include "nfc/whole_message.hpp"
#include "text/ascii.hpp"
#include "text/base64.hpp"
#include "text/hex.hpp"
#include "text/list.hpp"

namespace app {
namespace {

http::JsonObject failed(const nfc::Error& error) {
    const nfc::Result result{"", error};
    return reply(result, "msg");
}

http::JsonObject refused(std::string text) { return failed(nfc::Error{nfc::ErrorKind::Refused, std::move(text)}); }

// The media type of a Content-Type value, without its parameters.
bool isOctetStream(std::string_view contentType) {
    return text::equalsIgnoringCase(text::trimBlanks(contentType.substr(0, contentType.find(';'))),
                                    "application/octet-stream");
}

// A wait of whole seconds, 0 to kLongestWait, in plain digits.
std::optional<unsigned> waitSeconds(std::string_view value) {
    if (value.empty() || value.size() > 3) return std::nullopt;
    unsigned seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + static_cast<unsigned>(c - '0');
    }
    if (seconds > kLongestWait) return std::nullopt;
    return seconds;
}

nfc::Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::string serialNumber(const nfc::Bytes& uid) { return text::hexJoined(uid, ':'); }

http::JsonObject ndefReadReply(const nfc::NdefRead& read) {
    if (read.error) return failed(*read.error);
    const http::JsonObject tag{{"capacity", static_cast<std::int64_t>(read.facts.capacity)},
                               {"type", std::string(read.facts.type)},
                               {"writable", read.facts.writable}};
    return {{"code", std::int64_t{200}},
            {"message", text::encodeBase64(read.message)},
            {"serialNumber", serialNumber(read.uid)},
            {"tag", http::JsonWritten{http::toJson(tag)}}};
}

ReadingEvent readingEvent(const nfc::NdefRead& read) {
    if (read.error) {
        return {"readingerror", http::toJson({{"error", read.error->text}, {"serialNumber", serialNumber(read.uid)}})};
    }
    return {"reading",
            http::toJson({{"message", text::encodeBase64(read.message)}, {"serialNumber", serialNumber(read.uid)}})};
}

void askReading(CardQueue& cards, EventHub& events, std::uint64_t arrival) {
    // The hub outlives the card queue (see main.cpp), whose queue may still
    // hold the read when nobody listens any more.
    cards.ask(ReadNdef{}, [&events, arrival](const std::exception_ptr& failure, CardResult result) {
        nfc::NdefRead read;
        if (!failure) {
            read = std::get<nfc::NdefRead>(std::move(result));
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& unwound) {
                read.error = nfc::Error{nfc::ErrorKind::Pcsc, unwound.what()};
            }
        }
        const ReadingEvent event = readingEvent(read);
        events.reading(arrival, event.name, event.data);
    });
}

CardMonitor::Arrived cardArrivals(CardQueue& cards, EventHub& events, TapWrites& taps) {
    return [&cards, &events, &taps](std::uint64_t) {
        taps.cardArrived();
        if (std::optional<std::uint64_t> arrival = events.readingWanted()) askReading(cards, events, *arrival);
    };
}

asio::awaitable<void> getNdefHandler(CardQueue& cards, http::Context& ctx) {
    nfc::NdefRead read = co_await cards.readNdef();
    http::JsonObject body = ndefReadReply(read);
    ctx.json(200, body);
}

// g++ 12 for arm64 takes these coroutines' frames, allocated and freed by
// Asio's awaitable_frame_base, for a new and a delete that do not match
// (-Wmismatched-new-delete): a false report about Asio's own pair, which
// warnings as errors would turn into a failed build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// A write waiting for its tag: the answer the card queue posts, and whether
// the client left; the timer wakes the handler for either and for the wait's end.
struct Waiting {
    explicit Waiting(const asio::any_io_executor& executor) : timer(executor) {}
    std::optional<nfc::NdefWrite> answer;
    bool left = false;
    asio::steady_timer timer;
};

// Answers the refusal, if any, before the card; true when it did.
bool refuse(http::Context& ctx, const std::optional<std::string>& refusal) {
    if (!refusal) return false;
    http::JsonObject body = refused(*refusal);
    ctx.json(200, body);
    return true;
}

// The query's parameters: each sets its value when given, or gives the
// refusal of a value it cannot read.
std::optional<std::string> readOverwrite(const std::string& query, bool& overwrite) {
    std::optional<std::string> value = http::queryValue(query, "overwrite");
    if (!value) return std::nullopt;
    if (*value != "true" && *value != "false") return texts::notOverwriteValue(*value);
    overwrite = *value == "true";
    return std::nullopt;
}

std::optional<std::string> readReadOnly(const std::string& query, bool& readOnly) {
    std::optional<std::string> value = http::queryValue(query, "readonly");
    if (!value) return std::nullopt;
    readOnly = *value == "1" || *value == "true";
    if (!readOnly && *value != "0" && *value != "false") return texts::notReadOnlyValue(*value);
    return std::nullopt;
}

std::optional<std::string> readWait(const std::string& query, unsigned& wait) {
    std::optional<std::string> value = http::queryValue(query, "wait");
    if (!value) return std::nullopt;
    std::optional<unsigned> seconds = waitSeconds(*value);
    if (!seconds) return texts::notWaitValue(*value);
    wait = *seconds;
    return std::nullopt;
}

// A lock asked by a request that may not ask one: 403, as the cross-origin
// step answers the origins it refuses; true when it did.
bool refuseLock(const Access& access, http::Context& ctx) {
    std::optional<std::string> refusal = lockRefusal(access, ctx.request());
    if (!refusal) return false;
    http::answerOriginRefused(ctx, *refusal);
    return true;
}

// Runs `operation` on the next tag put on the reader (or the card lying
// there, if it was not written during its placement), within `wait` seconds.
// Nothing when the request was answered here: no tag in time, or the client
// left (nothing done then).
asio::awaitable<std::optional<nfc::NdefWrite>> onNextTap(EventHub& events, TapWrites& taps, http::Context& ctx,
                                                         TapOperation operation, unsigned wait) {
    auto executor = co_await asio::this_coro::executor;
    auto waiting = std::make_shared<Waiting>(executor);
    // The monitor watches the reader for as long as the write waits.
    EventHub::Hold hold = events.hold();
    auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
    const std::uint64_t ticket = taps.add(std::move(operation), [waiting, work, executor](nfc::NdefWrite done) {
        asio::post(executor, [waiting, work, done = std::move(done)]() mutable {
            waiting->answer = std::move(done);
            waiting->timer.cancel();
        });
    });
    ctx.watchClient([waiting] {
        waiting->left = true;
        waiting->timer.cancel();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    bool served = false;
    bool withdrawn = false;
    while (!waiting->answer) {
        if (!served && (waiting->left || std::chrono::steady_clock::now() >= until)) {
            withdrawn = taps.withdraw(ticket);
            if (withdrawn) break;
            served = true;  // a card took it: its answer comes within the card timeout
        }
        waiting->timer.expires_at(served ? asio::steady_timer::time_point::max() : until);
        boost::system::error_code ec;
        co_await waiting->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_await ctx.unwatchClient();
    if (withdrawn && waiting->left) {
        ctx.addError(std::string(texts::kLeftWhileWaiting));
        ctx.dropConnection();
        co_return std::nullopt;
    }
    if (withdrawn) {
        http::JsonObject body = refused(texts::noTagWithin(wait));
        ctx.json(200, body);
        co_return std::nullopt;
    }
    co_return std::move(*waiting->answer);
}

// {"code":200,"serialNumber":...} after a write or a lock; the hub counts the
// card's placement as written.
void answerWritten(EventHub& events, http::Context& ctx, const nfc::NdefWrite& written) {
    if (written.error) {
        http::JsonObject body = failed(*written.error);
        ctx.json(200, body);
        return;
    }
    events.written();
    http::JsonObject body{{"code", std::int64_t{200}}, {"serialNumber", serialNumber(written.uid)}};
    ctx.json(200, body);
}

}  // namespace

asio::awaitable<void> postNdefHandler(CardQueue& cards, EventHub& events, TapWrites& taps, const Access& access,
                                      http::Context& ctx) {
    // What the request asks is checked before its body is read: a refusal
    // leaves the body to the session (drained when small, else the
    // connection closes).
    const std::string& query = ctx.request().rawQuery;
    bool overwrite = true;
    bool readOnly = false;
    unsigned wait = 0;
    if (refuse(ctx, readOverwrite(query, overwrite)) || refuse(ctx, readReadOnly(query, readOnly)) ||
        refuse(ctx, readWait(query, wait))) {
        co_return;
    }
    if (readOnly && refuseLock(access, ctx)) co_return;
    if (!isOctetStream(ctx.request().header("Content-Type"))) {
        refuse(ctx, std::string(texts::kOctetStreamRequired));
        co_return;
    }

    http::Context::RawBody raw = co_await ctx.rawBody(nfc::kMostMessageBytes);
    if (refuseCutBody(ctx)) co_return;
    if (raw.over) {
        refuse(ctx, std::string(texts::kBodyOverFormLimit));
        co_return;
    }
    nfc::Bytes message = bytesOf(raw.bytes);
    // Refused before any wait, as before the card.
    if (std::optional<nfc::Error> error = nfc::refuseMessage(message, raw.length)) {
        http::JsonObject body = failed(*error);
        ctx.json(200, body);
        co_return;
    }
    WriteNdef write{std::move(message), static_cast<std::size_t>(raw.length), overwrite, readOnly};

    if (wait == 0) {
        answerWritten(events, ctx, co_await cards.writeNdef(std::move(write)));
        co_return;
    }
    if (std::optional<nfc::NdefWrite> written = co_await onNextTap(events, taps, ctx, std::move(write), wait)) {
        answerWritten(events, ctx, *written);
    }
}

asio::awaitable<void> postReadOnlyHandler(CardQueue& cards, EventHub& events, TapWrites& taps, const Access& access,
                                          http::Context& ctx) {
    unsigned wait = 0;
    if (refuse(ctx, readWait(ctx.request().rawQuery, wait))) co_return;
    if (refuseLock(access, ctx)) co_return;
    if (wait == 0) {
        answerWritten(events, ctx, co_await cards.makeReadOnly());
        co_return;
    }
    if (std::optional<nfc::NdefWrite> locked = co_await onNextTap(events, taps, ctx, MakeReadOnly{}, wait)) {
        answerWritten(events, ctx, *locked);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace app
