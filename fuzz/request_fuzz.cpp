// One connection of the real server. The input is a byte stream as a client would
// send it on one connection (byte 0 sets how many bytes each read returns, 1..256).
// It is served by http::Session (the transport) over an in-memory stream, each
// request by the application's engine (app::buildEngine, Engine::serve) over a
// card queue on the scripted PC/SC fake, exactly as main wires it, only without
// sockets.
//
// The card answers as the tests' card does; a write whose text is "panic" makes the
// card thread fail, and one whose text is "pipe" fails there with a broken pipe (the
// failure a broken connection raises), so that both ways of the recovery middleware
// are reachable.
//
// Then the input is read again with Beast's request parser as the session reads it,
// and the session's output with a response parser (interim 100 Continue answers
// skipped, HEAD answers without a body). Checked:
//  - exactly one answer per request the session served, none for a request whose
//    connection was dropped and nothing after it; no bytes after the last answer;
//  - routes answer 200 with a reply object ({"code":200,"sid":...} or
//    {"code":500,"error":...} for GET /getnfcid, "msg" or "error" for POST
//    /writenfc), or 500 without a body from the recovery middleware, one per "panic"
//    write; a dropped connection only after a "pipe" write;
//  - GET /status 200 with a JSON object;
//  - the trailing-slash forms 301/307 with the right Location and no cross-origin
//    header, a preflight from another origin 204 with the four preflight headers,
//    OPTIONS * 200 without a body, everything else 404 "404 page not found";
//  - a malformed request head 400 (431 when too large) and the connection ends, as
//    does a Transfer-Encoding whose last coding is not chunked;
//  - the connection stays open exactly when the request asks for it, unless a body
//    is left that cannot be drained (the write route's body may also close it);
//  - "Access-Control-Allow-Origin: *" exactly when the origin is another one;
//  - no header line holds a stray line break, and no answer carries a header
//    outside the few the server writes.
// The request log lines go to /dev/null; the card trace is discarded.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

#include "app/app.hpp"
#include "app/card_queue.hpp"
#include "check.hpp"
#include "fake_pcsc.hpp"
#include "http/session.hpp"
#include "memory_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

// ---- the card ----

// The tests' card (UID 04A22B6A3C5D80, a 144-byte data area) with a memory that
// reads back what was written, so that writes run to their end. Every write starts
// by reading the capability container, which empties the tag (03 00 FE), so that
// each write meets the same tag. Once the pages hold a whole message, its text
// decides: "panic" and "pipe" fail the write on the card thread.
class Card {
public:
    // Failed writes of the current input. (Set on the card thread; read once the
    // session has ended, after the card thread handed the outcome back.)
    unsigned panics = 0;
    unsigned pipes = 0;

    nfc::test::Reply respond(const nfc::Bytes& command) {
        if (command == nfc::Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00})
            return nfc::test::answer({0x04, 0xA2, 0x2B, 0x6A, 0x3C, 0x5D, 0x80, 0x90, 0x00});
        if (command.size() == 5 && command[0] == 0xFF && command[1] == 0xB0 && command[2] == 0x00 &&
            command[4] == 0x10) {
            if (command[3] == 3) empty();
            nfc::Bytes rsp(16, 0x00);  // past the last page reads give zeros
            for (std::size_t i = 0, at = command[3] * 4u; i < 16 && at + i < memory_.size(); ++i)
                rsp[i] = memory_[at + i];
            rsp.push_back(0x90);
            rsp.push_back(0x00);
            return nfc::test::answer(rsp);
        }
        if (command.size() == 9 && command[0] == 0xFF && command[1] == 0xD6 && command[2] == 0x00 && command[4] == 4) {
            if (command[3] < 4 || command[3] >= kPages) return nfc::test::answer({0x6A, 0x82});
            std::copy(command.begin() + 5, command.end(), memory_.begin() + command[3] * 4);
            if (std::optional<std::string> text = writtenText()) {
                if (*text == "panic") {
                    empty();
                    ++panics;
                    throw std::runtime_error("the card reader failed");
                }
                if (*text == "pipe") {
                    empty();
                    ++pipes;
                    throw boost::system::system_error(make_error_code(boost::system::errc::broken_pipe));
                }
            }
        }
        return nfc::test::answer({0x90, 0x00});
    }

private:
    static constexpr std::uint8_t kSizeByte = 0x12;           // 18 x 8 = 144 bytes
    static constexpr std::size_t kPages = 4 + kSizeByte * 2;  // the data area from page 4

    void empty() {
        memory_.fill(0);
        const nfc::Bytes container = nfc::test::capabilityContainer(kSizeByte);
        std::copy(container.begin(), container.begin() + 4, memory_.begin() + 12);  // page 3
        memory_[16] = 0x03;  // page 4: an empty NDEF message, then the terminator
        memory_[18] = 0xFE;
    }

    // The text of a short URI record at page 4 once its length is written:
    // 03 <n + 5> D1 01 <n + 1> 55 04 <text> FE.
    std::optional<std::string> writtenText() const {
        const std::size_t length = memory_[17];
        if (memory_[16] != 0x03 || length < 5 || length == 0xFF || 18 + length >= memory_.size()) return std::nullopt;
        if (memory_[18] != 0xD1 || memory_[19] != 0x01 || memory_[21] != 0x55 || memory_[18 + length] != 0xFE)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(memory_.data()) + 23, length - 5);
    }

    std::array<std::uint8_t, kPages * 4> memory_{};
};

struct App {
    asio::io_context io;
    Card card;
    nfc::test::FakePcsc pcsc;
    app::EventHub events;
    app::CardQueue cards{pcsc, [](std::string_view) {}};
    app::TapWrites taps{cards, events};
    http::Engine engine = app::buildEngine(cards, events, taps);

    App() {
        pcsc.respond = [this](const nfc::Bytes& command) { return card.respond(command); };
    }
};

App* application = nullptr;

// ---- reading the input again, and the output ----

// A blocking read stream over bytes: reads of at most `chunk` bytes, then the end.
struct ByteReader {
    std::string_view rest;
    std::size_t chunk = 1;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        if (rest.empty()) {
            ec = asio::error::eof;
            return 0;
        }
        ec = {};
        std::size_t n = asio::buffer_copy(buffers, asio::buffer(rest.data(), std::min(chunk, rest.size())));
        rest.remove_prefix(n);
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
};

struct Reply {
    unsigned status = 0;
    unsigned version = 11;
    bool keepAlive = false;
    bool interim = false;  // a 100 Continue came before it
    http::Fields headers;
    std::string body;

    std::string header(std::string_view name) const {
        auto it = headers.find(beast::string_view(name.data(), name.size()));
        return it == headers.end() ? std::string() : std::string(it->value());
    }
};

// The answers in the session's output, one after another.
class Replies {
public:
    explicit Replies(std::string_view output) : out_(output) {}

    bool atEnd() const { return pos_ == out_.size(); }

    // The next answer is an event stream: 200, text/event-stream, no-store.
    bool streamHead() const {
        const std::size_t end = out_.find("\r\n\r\n", pos_);
        if (end == std::string_view::npos) return false;
        const std::string_view head = out_.substr(pos_, end - pos_);
        return (head.starts_with("HTTP/1.1 200 OK\r\n") || head.starts_with("HTTP/1.0 200 OK\r\n")) &&
               head.find("\r\nContent-Type: text/event-stream\r\n") != std::string_view::npos &&
               head.find("\r\nCache-Control: no-store\r\n") != std::string_view::npos;
    }

    // The next final answer; none when the output has ended. `head`: the answer to a
    // HEAD request, which has no body.
    std::optional<Reply> next(bool head) {
        Reply reply;
        for (;;) {
            // (A 100 Continue may be all there is when the connection broke after it.)
            if (atEnd()) return std::nullopt;
            checkHeadLines();
            bhttp::response_parser<bhttp::string_body> parser;
            parser.eager(true);
            parser.skip(head);
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            while (!parser.is_done()) {
                error_code ec;
                std::size_t n = parser.put(asio::buffer(out_.data() + pos_, out_.size() - pos_), ec);
                pos_ += n;
                FUZZ_CHECK(!ec || ec == bhttp::error::need_more, "a malformed answer: " + ec.message());
                FUZZ_CHECK(n > 0 || parser.is_done(), "an answer cut short");
            }
            auto& res = parser.get();
            if (res.result_int() == 100) {
                FUZZ_CHECK(!reply.interim, "two 100 Continue answers for one request");
                reply.interim = true;
                continue;
            }
            reply.status = res.result_int();
            reply.version = res.version();
            reply.keepAlive = res.keep_alive();
            reply.headers = res.base();
            reply.body = std::move(res.body());
            return reply;
        }
    }

private:
    // Every line of the head ends with CR LF; no CR or LF stands alone and no line
    // continues the one before (a header value broken over lines).
    void checkHeadLines() const {
        const std::size_t end = out_.find("\r\n\r\n", pos_);
        FUZZ_CHECK(end != std::string_view::npos, "an answer head without its end");
        const std::string_view head = out_.substr(pos_, end + 2 - pos_);
        for (std::size_t i = 0; i < head.size(); ++i) {
            if (head[i] == '\r') FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n', "a stray CR in an answer head");
            if (head[i] == '\n') {
                FUZZ_CHECK(i > 0 && head[i - 1] == '\r', "a stray LF in an answer head");
                FUZZ_CHECK(i + 1 == head.size() || (head[i + 1] != ' ' && head[i + 1] != '\t'),
                           "a header value broken over lines");
            }
        }
    }

    std::string_view out_;
    std::size_t pos_ = 0;
};

bool allowedHeader(std::string_view name) {
    static constexpr std::string_view names[] = {"Content-Type",
                                                 "Content-Length",
                                                 "Date",
                                                 "Connection",
                                                 "Location",
                                                 "Access-Control-Allow-Origin",
                                                 "Access-Control-Allow-Methods",
                                                 "Access-Control-Allow-Headers",
                                                 "Access-Control-Max-Age"};
    for (std::string_view allowed : names)
        if (beast::iequals(beast::string_view(allowed.data(), allowed.size()),
                           beast::string_view(name.data(), name.size())))
            return true;
    return false;
}

void checkCommon(const Reply& a) {
    for (const auto& field : a.headers) {
        const std::string_view name(field.name_string().data(), field.name_string().size());
        FUZZ_CHECK(allowedHeader(name), "a header the server does not write: " + std::string(name));
        FUZZ_CHECK(field.value().find_first_of("\r\n") == beast::string_view::npos, "a line break in a header value");
    }
}

// The server's own answers to a malformed head: plain text, and the connection closes.
void checkPlain(const std::optional<Reply>& a, unsigned status, std::string_view text) {
    FUZZ_CHECK(a.has_value(), "no answer to a malformed request");
    checkCommon(*a);
    FUZZ_CHECK(a->status == status && a->body == text, "answer to a malformed request: " + std::to_string(a->status));
    FUZZ_CHECK(!a->keepAlive, "the connection stays open after a malformed request");
}

struct Tally {
    unsigned recovered = 0;  // 500 answers of the recovery middleware
    unsigned dropped = 0;    // requests left without an answer
};

bool isReplyObject(const std::string& body, std::string_view member) {
    const std::string ok = R"({"code":200,")" + std::string(member) + R"(":")";
    const bool form = (body.starts_with(ok) || body.starts_with(R"({"code":500,"error":")")) && body.ends_with("\"}");
    return form && fuzz::validUtf8(body);
}

// An answer of the engine to a request with a valid target.
void checkAnswer(const http::Request& req, bool head, const Reply& a, Tally& tally) {
    const std::string& m = req.method;
    const std::string& p = req.path;
    checkCommon(a);
    FUZZ_CHECK(a.version == (req.version == 10 ? 10u : 11u), "answer version");
    const std::string origin(req.header("Origin"));
    const std::string host(req.header("Host"));
    const bool foreign = !origin.empty() && origin != "http://" + host && origin != "https://" + host;
    const std::string acao = a.header("Access-Control-Allow-Origin");
    const bool routed =
        (m == "GET" && p == "/getnfcid") || (m == "POST" && p == "/writenfc") || (m == "GET" && p == "/readnfc");
    // Every route's path with a "/" more: GET /getnfcid/, /readnfc/, /events/, /status/
    // and POST /writenfc/.
    const bool redirect =
        (m == "GET" && (p == "/getnfcid/" || p == "/readnfc/" || p == "/events/" || p == "/status/")) ||
        (m == "POST" && p == "/writenfc/");
    const bool status = m == "GET" && p == "/status";

    if (routed) {
        // A write whose body broke off (the input ended inside it) runs nothing: 400.
        FUZZ_CHECK(a.status == 200 || (m == "POST" && (a.status == 500 || a.status == 400)),
                   "route answered " + std::to_string(a.status));
        if (a.status == 200) {
            FUZZ_CHECK(a.header("Content-Type") == "application/json; charset=utf-8", "reply content type");
            const bool reply = p == "/readnfc" ? isReplyObject(a.body, "uri") || isReplyObject(a.body, "text")
                                               : isReplyObject(a.body, m == "GET" ? "sid" : "msg");
            FUZZ_CHECK(reply, "reply body: " + a.body);
        } else if (a.status == 400) {
            FUZZ_CHECK(a.body.empty() && !a.keepAlive, "the answer to a body cut off");
        } else {
            FUZZ_CHECK(a.body.empty() && a.header("Content-Length") == "0", "a body on the recovery answer");
            ++tally.recovered;
        }
        FUZZ_CHECK(acao == (foreign ? "*" : ""), "cross-origin header on a routed request");
    } else if (status) {
        // The reader list, open to every origin here.
        FUZZ_CHECK(a.status == 200 && a.header("Content-Type") == "application/json; charset=utf-8",
                   "status answered " + std::to_string(a.status));
        FUZZ_CHECK(a.body.starts_with("{") && a.body.ends_with("}") && fuzz::validUtf8(a.body),
                   "status body: " + a.body);
        FUZZ_CHECK(acao == (foreign ? "*" : ""), "cross-origin header on the status");
    } else if (redirect) {
        FUZZ_CHECK(a.status == (m == "GET" ? 301u : 307u), "redirect status");
        std::string location = p.substr(0, p.size() - 1) + (req.hasQuery ? "?" + req.rawQuery : "");
        FUZZ_CHECK(a.header("Location") == location, "redirect location");
        FUZZ_CHECK(acao.empty(), "cross-origin header on a redirect");
    } else if (m == "OPTIONS" && foreign) {
        FUZZ_CHECK(a.status == 204 && a.body.empty(), "preflight answer");
        FUZZ_CHECK(acao == "*", "preflight origin");
        FUZZ_CHECK(a.header("Access-Control-Allow-Methods") == "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS",
                   "preflight methods");
        FUZZ_CHECK(a.header("Access-Control-Allow-Headers") == "Origin,Content-Length,Content-Type",
                   "preflight headers");
        FUZZ_CHECK(a.header("Access-Control-Max-Age") == "43200", "preflight max age");
    } else {
        FUZZ_CHECK(a.status == 404 && a.header("Content-Type") == "text/plain",
                   "not-found answer: " + std::to_string(a.status));
        FUZZ_CHECK(head ? a.body.empty() && a.header("Content-Length") == "18" : a.body == "404 page not found",
                   "not-found body: " + a.body);
        FUZZ_CHECK(acao == (foreign ? "*" : ""), "cross-origin header on a 404");
    }
}

// Reads the rest of a request body; false when it breaks off.
bool skipBody(ByteReader& in, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::buffer_body>& parser) {
    char scratch[4096];
    while (!parser.is_done()) {
        auto& body = parser.get().body();
        body.data = scratch;
        body.size = sizeof scratch;
        error_code ec;
        bhttp::read(in, buffer, parser, ec);
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) return false;
    }
    return true;
}

// Goes through the requests of `input` as the session reads them and matches each
// with its answer in `output`.
void check(std::string_view input, std::size_t chunk, std::string_view output, const Card& card) {
    ByteReader in{input, chunk};
    beast::flat_buffer buffer;
    Replies replies(output);
    Tally tally;
    for (;;) {
        bhttp::request_parser<bhttp::buffer_body> parser;
        parser.header_limit(http::kHeaderLimit);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        bhttp::read_header(in, buffer, parser, ec);
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                checkPlain(replies.next(false), 431, "431 Request Header Fields Too Large");
            } else if (ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                checkPlain(replies.next(false), 400, "400 Bad Request");
            }
            break;
        }

        auto& head = parser.get();
        // A Transfer-Encoding whose last coding is not chunked (RFC 9112 section
        // 6.3): 400 before any step, and the connection ends.
        if (head.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked()) {
            checkPlain(replies.next(false), 400, "400 Bad Request");
            break;
        }
        http::Request req;
        req.method = std::string(head.method_string());
        const bool validTarget = req.setTarget(std::string_view(head.target().data(), head.target().size()));
        req.version = head.version();
        req.headers = head.base();
        const bool headRequest = req.method == "HEAD";
        const bool keepAlive = head.keep_alive();
        const bool expectContinue = beast::iequals(head[bhttp::field::expect], "100-continue");
        const bool withBody = !parser.is_done();
        const bool postRoute = req.method == "POST" && validTarget && req.path == "/writenfc";
        // Whether the connection goes on after the answer, and whether it should: it
        // stays open when the request asks for it, unless a body is left that cannot
        // be drained (of unknown or large size, or not sent yet as the client awaits
        // 100 Continue). The write route reads its body itself, and a body that
        // breaks off while it does closes the connection: with a body, either is right.
        const auto keptOpen = [&](const Reply& a) {
            const auto length = parser.content_length_remaining();
            const bool drainable = length && *length <= http::kDrainLimit && !expectContinue;
            if (postRoute && withBody) {
                FUZZ_CHECK(keepAlive || !a.keepAlive, "the connection stays open against the request");
            } else {
                FUZZ_CHECK(a.keepAlive == (keepAlive && (!withBody || drainable)),
                           std::string(a.keepAlive ? "the connection stays open" : "the connection closes") +
                               " after " + req.method + " " + req.target);
            }
            return a.keepAlive;
        };

        if (req.method == "OPTIONS" && req.target == "*") {
            std::optional<Reply> a = replies.next(false);
            FUZZ_CHECK(a.has_value(), "no answer to OPTIONS *");
            checkCommon(*a);
            FUZZ_CHECK(a->status == 200 && a->body.empty() && !a->interim, "answer to OPTIONS *");
            if (!keptOpen(*a)) break;
        } else if (!validTarget) {
            checkPlain(replies.next(false), 400, "400 Bad Request");
            break;
        } else if (req.method == "GET" && req.path == "/events") {
            // The event stream: its head, then events until the connection ends (here
            // at once, with the input); nothing is served after it.
            FUZZ_CHECK(replies.streamHead(), "the event stream's head");
            return;
        } else {
            std::optional<Reply> a = replies.next(headRequest);
            if (!a) {
                // Only a broken connection leaves a request without its answer.
                FUZZ_CHECK(postRoute, "no answer for " + req.method + " " + req.target);
                ++tally.dropped;
                break;
            }
            FUZZ_CHECK(!a->interim || (expectContinue && withBody), "100 Continue without Expect or body");
            checkAnswer(req, headRequest, *a, tally);
            if (!keptOpen(*a)) break;
        }
        // The session reads what is left of the body (if the handler did not) and
        // goes on with the next request.
        if (!skipBody(in, buffer, parser)) break;
    }
    FUZZ_CHECK(replies.atEnd(), "more answers than requests served");
    FUZZ_CHECK(tally.recovered == card.panics, "500 answers differ from the failed writes");
    FUZZ_CHECK(tally.dropped == card.pipes, "unanswered requests differ from the broken writes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The request logger writes every line to standard output.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    application = new App();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    Card& card = application->card;
    card.panics = 0;
    card.pipes = 0;

    // One I/O context for every input: it is left without work when the session ends.
    asio::io_context& ioc = application->io;
    ioc.restart();
    http::Session<testing_http::MemoryStream> session(
        testing_http::MemoryStream(ioc.get_executor(), std::string(input), chunk), application->engine);
    bool finished = false;
    asio::co_spawn(ioc, session.run(), [&](std::exception_ptr e) {
        FUZZ_CHECK(!e, "a failure escaped the session");
        finished = true;
    });
    ioc.run();
    FUZZ_CHECK(finished, "the session did not end");
    FUZZ_CHECK(session.stream().closed_, "the session ended without closing its stream");
    // Once the card thread is idle (after an operation's answer it still
    // releases the context the operation replaced) the fake's records can go.
    FUZZ_CHECK(application->cards.waitIdle(app::CardQueue::Clock::now() + std::chrono::seconds(10)),
               "the card thread did not become idle");
    application->pcsc.calls.clear();
    application->pcsc.commands.clear();

    check(input, chunk, session.stream().output, card);
    return 0;
}
