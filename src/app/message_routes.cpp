#include "app/message_routes.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>

#include "app/replies.hpp"
#include "app/texts.hpp"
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

namespace {

// A write waiting for its tag: the answer the card queue posts, and whether
// the client left; the timer wakes the handler for either and for the wait's end.
struct Waiting {
    explicit Waiting(const asio::any_io_executor& executor) : timer(executor) {}
    std::optional<nfc::NdefWrite> answer;
    bool left = false;
    asio::steady_timer timer;
};

}  // namespace

// g++ 12 for arm64 takes this coroutine's frame, allocated and freed by Asio's
// awaitable_frame_base, for a new and a delete that do not match
// (-Wmismatched-new-delete): a false report about Asio's own pair, which
// warnings as errors would turn into a failed build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> postNdefHandler(CardQueue& cards, EventHub& events, TapWrites& taps, http::Context& ctx) {
    // What the request asks is checked before its body is read: a refusal
    // leaves the body to the session (drained when small, else the
    // connection closes).
    const std::string& query = ctx.request().rawQuery;
    bool overwrite = true;
    if (std::optional<std::string> value = http::queryValue(query, "overwrite")) {
        if (*value != "true" && *value != "false") {
            http::JsonObject body = refused(texts::notOverwriteValue(*value));
            ctx.json(200, body);
            co_return;
        }
        overwrite = *value == "true";
    }
    unsigned wait = 0;
    if (std::optional<std::string> value = http::queryValue(query, "wait")) {
        std::optional<unsigned> seconds = waitSeconds(*value);
        if (!seconds) {
            http::JsonObject body = refused(texts::notWaitValue(*value));
            ctx.json(200, body);
            co_return;
        }
        wait = *seconds;
    }
    if (!isOctetStream(ctx.request().header("Content-Type"))) {
        http::JsonObject body = refused(std::string(texts::kOctetStreamRequired));
        ctx.json(200, body);
        co_return;
    }

    http::Context::RawBody raw = co_await ctx.rawBody(nfc::kMostMessageBytes);
    if (refuseCutBody(ctx)) co_return;
    if (raw.over) {
        http::JsonObject body = refused(std::string(texts::kBodyOverFormLimit));
        ctx.json(200, body);
        co_return;
    }
    nfc::Bytes message = bytesOf(raw.bytes);
    // Refused before any wait, as before the card.
    if (std::optional<nfc::Error> error = nfc::refuseMessage(message, raw.length)) {
        http::JsonObject body = failed(*error);
        ctx.json(200, body);
        co_return;
    }
    WriteNdef write{std::move(message), static_cast<std::size_t>(raw.length), overwrite};

    nfc::NdefWrite written;
    if (wait == 0) {
        written = co_await cards.writeNdef(std::move(write));
    } else {
        auto executor = co_await asio::this_coro::executor;
        auto waiting = std::make_shared<Waiting>(executor);
        // The monitor watches the reader for as long as the write waits.
        EventHub::Hold hold = events.hold();
        auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
        const std::uint64_t ticket = taps.add(std::move(write), [waiting, work, executor](nfc::NdefWrite done) {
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
            co_return;
        }
        if (withdrawn) {
            http::JsonObject body = refused(texts::noTagWithin(wait));
            ctx.json(200, body);
            co_return;
        }
        written = std::move(*waiting->answer);
    }
    if (written.error) {
        http::JsonObject body = failed(*written.error);
        ctx.json(200, body);
        co_return;
    }
    events.written();
    http::JsonObject body{{"code", std::int64_t{200}}, {"serialNumber", serialNumber(written.uid)}};
    ctx.json(200, body);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace app
