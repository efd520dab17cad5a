// The request context that every step of a middleware chain receives: the request,
// the answer under construction, the form fields and the control of the chain.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/asio.hpp"
#include "http/json.hpp"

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

    std::string header(std::string_view name) const;
    // The path as the console shows it: decoded path, then "?" and the raw query.
    std::string pathWithQuery() const;
};

// What the connection offers to the steps of a request.
class Exchange {
public:
    virtual ~Exchange() = default;
    // Sends the whole answer now; the error of a failed write, or none.
    virtual asio::awaitable<error_code> send(unsigned status, Fields headers, std::string body) = 0;
    // Reads the next piece of the request body into buf: 0 at its end. A body that
    // breaks off sets ec.
    virtual asio::awaitable<std::size_t> readBody(std::span<char> buf, error_code& ec) = 0;
    // Stops the connection after this request without answering anything more.
    virtual void drop() = 0;
};

class Context;
using Handler = std::function<asio::awaitable<void>(Context&)>;

class Context {
public:
    Context(Request request, Exchange& exchange, const std::vector<Handler>& chain);
    ~Context();

    const Request& request() const { return request_; }

    // The answer under construction.
    unsigned status() const { return status_; }
    void setStatus(unsigned status) { status_ = status; }
    Fields& headers() { return headers_; }
    bool written() const { return written_; }
    // Sends status, content type and body at once. A failed write is recorded as an
    // error of the request and stops the chain.
    asio::awaitable<void> write(unsigned status, std::string_view contentType, std::string body);
    asio::awaitable<void> json(unsigned status, const JsonObject& object);
    // Sends the current status with an empty body, unless something was written already.
    asio::awaitable<void> writeHeaderNow();

    // Runs the remaining steps of the chain.
    asio::awaitable<void> next();
    void abort() { aborted_ = true; }
    bool aborted() const { return aborted_; }

    void addError(std::string text) { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& errors() const { return errors_; }

    // Ends the request without an answer (the connection is broken).
    void dropConnection();

    // The first value of a form field of the body; the body is read and parsed on
    // the first call only.
    asio::awaitable<std::optional<std::string>> postForm(std::string_view name);

private:
    Request request_;
    Exchange& exchange_;
    const std::vector<Handler>& chain_;
    std::size_t index_ = 0;
    bool aborted_ = false;
    bool written_ = false;
    unsigned status_ = 200;
    Fields headers_;
    std::vector<std::string> errors_;
    std::shared_ptr<FormReader> form_;  // made on the first postForm
};

}  // namespace http
