// The request context that every step of a middleware chain receives: the request,
// the answer under construction, the form fields and the control of the chain.
//
// Steps do not send anything themselves: they decide the answer (status, headers,
// body) and the engine has the connection send it once the chain has finished, so that a step that
// never waits costs no coroutine of its own. A route handler may instead stream
// its answer: the head goes out at once, then each piece as the handler sends it,
// and the answer ends when the handler returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/asio.hpp"
#include "http/exchange.hpp"
#include "http/json.hpp"
#include "http/route.hpp"
#include "http/unread_body.hpp"

namespace http {

class FormReader;

struct Request {
    std::string method;
    std::string target;    // as received
    std::string path;      // percent-decoded
    std::string rawQuery;  // as received, without the "?"
    bool hasQuery = false;
    Fields headers;
    std::string remoteAddress;  // IP address of the peer, without the port
    unsigned version = 11;      // 10 or 11

    // Sets target, and from it path, rawQuery and hasQuery. The absolute form
    // "http://host/path?q" addresses the path after the authority. False when the
    // path is malformed: a bad %-escape, or not a path from the root.
    bool setTarget(std::string_view requestTarget);

    // The first value of a header; empty when there is none.
    std::string_view header(std::string_view name) const;
    // The path as the console shows it: decoded path, then "?" and the raw query.
    std::string pathWithQuery() const;
};

// The answer that the session sends for a request.
struct Answer {
    unsigned status = 200;
    Fields headers;
    std::string contentType;  // none when empty
    std::string body;
    std::string_view fixedBody;  // a body that lives as long as the program, instead of `body`
    // Header lines ("Name: value\r\n" each) that live as long as the engine, sent
    // after `headers`: a middleware's fixed headers cost no field of their own.
    std::string_view fixedHeaders;

    std::string_view bodyText() const { return fixedBody.empty() ? std::string_view(body) : fixedBody; }
};

class Context {
public:
    Context(Request request, Exchange& exchange);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const Request& request() const { return request_; }
    // When the request's head had been read.
    std::chrono::steady_clock::time_point started() const { return started_; }

    // The status as the request log line shows it, and the answer's unless a
    // step has already written one.
    unsigned status() const { return status_; }
    void setStatus(unsigned status) { status_ = status; }
    // Headers of the answer under construction.
    Fields& headers() { return answer_.headers; }
    // Adds header lines that live as long as the engine (see Answer::fixedHeaders);
    // one block per answer.
    void setFixedHeaders(std::string_view lines) { answer_.fixedHeaders = lines; }

    // Writes the answer: status, content type and body; the headers added so far
    // go with it. The first write counts; later ones change nothing.
    void write(unsigned status, std::string_view contentType, std::string body);
    // The same for a body that lives as long as the program (a literal): not copied.
    void writeFixed(unsigned status, std::string_view contentType, std::string_view body);
    void json(unsigned status, const JsonObject& object);
    // Writes the current status with an empty body, unless something was written.
    void writeHeaderNow();
    bool written() const { return written_; }
    // The written answer, for the engine to send.
    Answer& answer() { return answer_; }

    // The request's route is a guarded one (see Engine::handle): the cross-origin
    // step checks who may use it before its handler runs.
    bool guarded() const { return guarded_; }
    // Starts a streamed answer (route handlers only): status, content type and the
    // headers added so far go out at once; HTTP/1.1 clients get the pieces as
    // chunks, HTTP/1.0 clients until the connection closes. The stream ends when
    // the handler returns, and the connection closes after it. False when the
    // client is gone or something was written already. `clientLeft` is called
    // (on the connection's executor) when the client closes the connection while
    // the stream is open, so that a handler waiting for something else can stop.
    // Past the server's share of streams the answer is 503 with
    // {"code":503,"error":"too many event streams"} instead, and false.
    asio::awaitable<bool> startStream(unsigned status, std::string_view contentType,
                                      std::function<void()> clientLeft = {});
    // Sends one piece of the stream; false once the stream is closed (the client
    // left, or the stream was cut).
    asio::awaitable<bool> send(std::string_view piece);
    bool streaming() const { return streaming_; }
    bool streamOpen() const { return streaming_ && exchange_.streamOpen(); }
    // Closes the stream at once, also while a piece is being sent; the reason
    // goes to the request's errors. Only on the connection's executor.
    void cutStream(std::string reason);

    // Stops the chain: the steps after the current one do not run.
    void abort() { aborted_ = true; }
    bool aborted() const { return aborted_; }

    void addError(std::string text) { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& errors() const { return errors_; }

    // Ends the request without an answer (the connection is broken).
    void dropConnection();
    bool dropped() const { return dropped_; }

    // A form field as a route reads it: the first bytes of its value, as many as
    // the route asked to keep, and the value's length as sent.
    struct FormValue {
        std::string bytes;
        std::size_t length = 0;
        // Longer than what was kept.
        bool cut() const { return length > bytes.size(); }
    };
    // The first value of the form field `name` of the body, of which the first
    // `keep` bytes are kept and the rest only counted. The body is read and
    // parsed on the first call only, for that call's field: other fields are
    // skipped as they stream (see form.hpp), so that a later call for another
    // name finds nothing. Past what the form needs, up to kBodyTailLimit more
    // bytes of the body are read and dropped (see unread_body.hpp), so that a
    // small body is known to be whole (or cut off) when this returns.
    asio::awaitable<std::optional<FormValue>> postForm(std::string_view name, std::size_t keep);

    // A body that broke off while postForm read it: the connection ended (end of
    // stream, reset), or the body stalled past the server's limit, before the
    // declared Content-Length or the chunked terminator arrived. A body the parser
    // refused (a malformed chunk, framing past its bound) counts as cut off too.
    struct BodyCutOff {
        std::uint64_t received = 0;  // body bytes received before the end
        bool answerable = false;     // the client only stopped sending (or stalled): an answer can still go out
        bool refused = false;        // the parser refused the body's framing
    };
    const std::optional<BodyCutOff>& bodyCutOff() const { return cutOff_; }
    // True when postForm found no fields because the body passed a form limit
    // (FormReader::overLimit).
    bool formOverLimit() const;

    // The body as it is (not a form): its first `keep` bytes, and its length
    // counted up to kBodyTailLimit bytes past them; a longer body is `over`
    // and its length not known. A body that breaks off sets bodyCutOff().
    struct RawBody {
        std::string bytes;
        std::uint64_t length = 0;
        bool over = false;
    };
    asio::awaitable<RawBody> rawBody(std::size_t keep);

    // While a handler waits for something else (a tag), watches the
    // connection: `clientLeft` is called on the connection's executor when the
    // client closes it. Bytes that arrive meanwhile (a pipelined request) end
    // the watch and stay for the next request. Only after the body was read.
    void watchClient(std::function<void()> clientLeft);
    // Ends the watch, and waits until it has ended.
    asio::awaitable<void> unwatchClient();

private:
    friend class Engine;

    Request request_;
    Exchange& exchange_;
    std::chrono::steady_clock::time_point started_;
    unsigned status_ = 200;
    bool written_ = false;
    bool aborted_ = false;
    bool dropped_ = false;
    bool streaming_ = false;
    Answer answer_;
    std::vector<std::string> errors_;
    std::unique_ptr<FormReader> form_;  // made on the first postForm
    std::optional<BodyCutOff> cutOff_;

    // The engine's record of the road: the route, how many middlewares began,
    // and the nearest middleware that recovers the failures of later steps.
    const Route* route_ = nullptr;
    bool guarded_ = false;
    std::size_t entered_ = 0;
    std::optional<std::size_t> recoverer_;
};

}  // namespace http
