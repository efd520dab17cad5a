// Request heads and dispatch. The input is a byte stream as a client would send
// it on one connection (byte 0 sets how many bytes each read returns, 1..256).
// It is read with Beast's request parser, turned into a request as the server
// does, and dispatched by an engine with the production middleware chain
// (request logger, recovery, cross-origin with every origin allowed) and
// stand-in handlers on the two routes, through an in-memory exchange: no
// sockets. Requests follow each other on the connection until it would close.
// Checked for every request that reaches the engine:
//  - exactly one answer, none only when the connection was dropped;
//  - routes answer 200 with a JSON body (500 when the handler fails), the
//    trailing-slash forms 301/307 with the right Location and no cross-origin
//    header, a preflight from another origin 204 with the four preflight
//    headers, everything else 404 "404 page not found";
//  - "Access-Control-Allow-Origin: *" exactly when the origin is another one;
//  - no header value holds a line break.
// The request log lines go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

#include "check.hpp"
#include "http/cors.hpp"
#include "http/engine.hpp"
#include "http/logger.hpp"
#include "http/recovery.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

// ---- stand-in handlers ----

asio::awaitable<void> getHandler(http::Context& ctx) {
    http::JsonObject body{{"code", std::int64_t{200}}, {"sid", ctx.request().pathWithQuery()}};
    co_await ctx.json(200, body);
}

// Echoes the form field "data"; "panic" makes it fail, "pipe" makes it meet a
// broken connection.
asio::awaitable<void> postHandler(http::Context& ctx) {
    std::optional<std::string> field = co_await ctx.postForm("data");
    std::string data = field.value_or("");
    if (data == "panic") throw std::runtime_error("stand-in handler failure");
    if (data == "pipe") throw boost::system::system_error(make_error_code(boost::system::errc::broken_pipe));
    http::JsonObject body{{"code", std::int64_t{200}}, {"msg", data}};
    co_await ctx.json(200, body);
}

const http::Engine* engine = nullptr;

// ---- the connection, in memory ----

// Hands out the input in reads of at most `chunk` bytes, then end of stream.
struct MemoryStream {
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

struct Answer {
    unsigned status;
    http::Fields headers;
    std::string body;
};

class Connection : public http::Exchange {
public:
    MemoryStream stream;
    boost::beast::flat_buffer buffer;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
    std::vector<Answer> answers;
    bool close = false;
    bool dropped = false;

    asio::awaitable<error_code> send(unsigned status, http::Fields headers, std::string body) override {
        if (dropped) co_return error_code(asio::error::not_connected);
        if (!parser->is_done()) close = true;
        answers.push_back({status, std::move(headers), std::move(body)});
        co_return error_code{};
    }

    asio::awaitable<std::size_t> readBody(std::span<char> buf, error_code& ec) override {
        co_return readBodyNow(buf, ec);
    }

    std::size_t readBodyNow(std::span<char> buf, error_code& ec) {
        if (dropped) {
            ec = asio::error::not_connected;
            return 0;
        }
        while (!parser->is_done() && !buf.empty()) {
            auto& body = parser->get().body();
            body.data = buf.data();
            body.size = buf.size();
            bhttp::read(stream, buffer, *parser, ec);
            if (ec == bhttp::error::need_buffer) ec = {};
            std::size_t n = buf.size() - body.size;
            FUZZ_CHECK(n <= buf.size(), "body read past its buffer");
            if (ec) {
                close = true;
                return n;
            }
            if (n > 0) return n;
        }
        return 0;
    }

    void drop() override {
        dropped = true;
        close = true;
    }
};

std::string header(const http::Fields& fields, std::string_view name) {
    auto it = fields.find(boost::beast::string_view(name.data(), name.size()));
    return it == fields.end() ? std::string() : std::string(it->value());
}

void checkAnswer(const http::Request& req, const Connection& conn) {
    const std::string& m = req.method;
    const std::string& p = req.path;
    if (conn.dropped) {
        FUZZ_CHECK(conn.answers.empty(), "an answer on a dropped connection");
        return;
    }
    FUZZ_CHECK(conn.answers.size() == 1, "not exactly one answer for a request");
    const Answer& a = conn.answers.front();
    for (const auto& f : a.headers) {
        auto v = f.value();
        FUZZ_CHECK(v.find('\r') == boost::beast::string_view::npos && v.find('\n') == boost::beast::string_view::npos,
                   "a line break in a header value");
    }
    const std::string origin = req.header("Origin");
    const std::string host = req.header("Host");
    const bool foreign = !origin.empty() && origin != "http://" + host && origin != "https://" + host;
    const std::string acao = header(a.headers, "Access-Control-Allow-Origin");
    const bool routed = (m == "GET" && p == "/getnfcid") || (m == "POST" && p == "/writenfc");
    const bool redirect = (m == "GET" && p == "/getnfcid/") || (m == "POST" && p == "/writenfc/");

    if (routed) {
        FUZZ_CHECK(a.status == 200 || (m == "POST" && a.status == 500), "route answered " + std::to_string(a.status));
        if (a.status == 200) {
            FUZZ_CHECK(header(a.headers, "Content-Type") == "application/json; charset=utf-8", "reply content type");
            FUZZ_CHECK(a.body.starts_with(m == "GET" ? R"({"code":200,"sid":")" : R"({"code":200,"msg":")") &&
                           a.body.ends_with("\"}") && fuzz::validUtf8(a.body),
                       "reply body: " + a.body);
        } else {
            FUZZ_CHECK(a.body.empty(), "a body on the recovery answer");
        }
        FUZZ_CHECK(acao == (foreign ? "*" : ""), "cross-origin header on a routed request");
    } else if (redirect) {
        FUZZ_CHECK(a.status == (m == "GET" ? 301u : 307u), "redirect status");
        std::string location = p.substr(0, p.size() - 1) + (req.hasQuery ? "?" + req.rawQuery : "");
        FUZZ_CHECK(header(a.headers, "Location") == location, "redirect location");
        FUZZ_CHECK(acao.empty(), "cross-origin header on a redirect");
    } else if (m == "OPTIONS" && foreign) {
        FUZZ_CHECK(a.status == 204 && a.body.empty(), "preflight answer");
        FUZZ_CHECK(acao == "*", "preflight origin");
        FUZZ_CHECK(header(a.headers, "Access-Control-Allow-Methods") == "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS",
                   "preflight methods");
        FUZZ_CHECK(header(a.headers, "Access-Control-Allow-Headers") == "Origin,Content-Length,Content-Type",
                   "preflight headers");
        FUZZ_CHECK(header(a.headers, "Access-Control-Max-Age") == "43200", "preflight max age");
    } else {
        FUZZ_CHECK(a.status == 404 && a.body == "404 page not found" && header(a.headers, "Content-Type") == "text/plain",
                   "not-found answer: " + std::to_string(a.status));
        FUZZ_CHECK(acao == (foreign ? "*" : ""), "cross-origin header on a 404");
    }
    FUZZ_CHECK(header(a.headers, "Vary").empty() && header(a.headers, "Access-Control-Allow-Credentials").empty(),
               "a header no answer carries");
}

// Serves one request whose head was read; false when the connection ends.
bool serveOne(Connection& conn) {
    auto& head = conn.parser->get();
    http::Request request;
    request.method = std::string(head.method_string());
    const bool validTarget = request.setTarget(std::string_view(head.target().data(), head.target().size()));
    request.version = head.version();
    request.headers = head.base();
    request.remoteAddress = "127.0.0.1";
    conn.close = !head.keep_alive();
    conn.dropped = false;
    conn.answers.clear();

    if (request.method == "OPTIONS" && request.target == "*") return !conn.close;  // the server's own answer

    if (!validTarget) return false;  // 400 from the server

    const http::Request copy = request;
    asio::io_context ioc;
    bool finished = false;
    asio::co_spawn(ioc, engine->serve(std::move(request), conn), [&](std::exception_ptr e) {
        FUZZ_CHECK(!e, "a failure escaped the engine");
        finished = true;
    });
    ioc.run();
    FUZZ_CHECK(finished, "the engine did not finish the request");
    checkAnswer(copy, conn);

    if (conn.close || conn.dropped) return false;
    char scratch[4096];
    while (!conn.parser->is_done()) {
        error_code ec;
        std::size_t n = conn.readBodyNow(std::span<char>(scratch, sizeof scratch), ec);
        if (ec || (n == 0 && !conn.parser->is_done())) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The request logger writes every line to standard output.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    auto* e = new http::Engine({http::requestLogger(), http::recoveryMiddleware()});
    http::CorsConfig cors = http::defaultCorsConfig();
    cors.allowAllOrigins = true;
    e->use(http::corsMiddleware(cors));
    e->handle("GET", "/getnfcid", "main.getNfcCidHandler", getHandler);
    e->handle("POST", "/writenfc", "main.writeNfcHandler", postHandler);
    engine = e;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Connection conn;
    conn.stream.chunk = static_cast<std::size_t>(data[0]) + 1;
    conn.stream.rest = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (;;) {
        conn.parser.emplace();
        conn.parser->header_limit(1 << 20);
        conn.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        bhttp::read_header(conn.stream, conn.buffer, *conn.parser, ec);
        if (ec) break;
        if (!serveOne(conn)) break;
    }
    return 0;
}
