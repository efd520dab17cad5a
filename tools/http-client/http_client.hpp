// A small blocking HTTP/1.1 client over one TCP connection, for the end-to-end
// tests and the benchmark and soak drivers: keep-alive and pipelining,
// Content-Length, chunked and until-close bodies, streamed answers read chunk
// by chunk, timeouts, and requests sent byte for byte as given; and a listener
// of a text/event-stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpc {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    std::string version;  // "HTTP/1.1"
    int status = 0;
    std::string reason;
    Headers headers;      // in order received, names as sent
    std::string body;     // decoded when chunked
    std::string head;     // status line and header lines, raw, up to and with the blank line
    std::string raw;      // every byte of this response as received
    bool closed = false;  // the server announced or performed a close after it

    // First value of the header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// application/x-www-form-urlencoded body of the fields, in order.
std::string formEncode(const Headers& fields);
std::string percentEncode(std::string_view text);

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port = 8088, std::string host = "127.0.0.1");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpClient(HttpClient&& other) noexcept;

    // Opens the connection, retrying until the port accepts. Throws HttpError.
    void connect(Millis timeout = Millis(5000));
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // "host:port", the Host header of the requests built here.
    std::string hostHeader() const;

    // Sends bytes as they are (connects first if needed). Throws HttpError when
    // the server takes none of them for `timeout`.
    void sendRaw(std::string_view bytes, Millis timeout = Millis(30000));
    // Reads one response. `noBody`: the answer to a HEAD request. Bytes
    // after it stay buffered for the next call (pipelining). Throws
    // HttpError on timeout, on a connection closed before a whole response,
    // or on a malformed response.
    HttpResponse readResponse(Millis timeout = Millis(10000), bool noBody = false);

    // Sends a request and reads its response on this connection (keep-alive:
    // call it again for the next request). Adds "Host: host:port" unless
    // given, and "Content-Length" when there is a body or the method is
    // POST, PUT or PATCH, unless given.
    HttpResponse request(std::string_view method, std::string_view target, const Headers& headers = {},
                         std::string_view body = {}, Millis timeout = Millis(10000));
    HttpResponse get(std::string_view target, const Headers& headers = {}) { return request("GET", target, headers); }
    // POST with an application/x-www-form-urlencoded body.
    HttpResponse postForm(std::string_view target, const Headers& fields, const Headers& headers = {});

    // Sends a whole request text and reads its response (connects first if
    // needed). When the response ends the connection, it is closed here too,
    // so that the next call opens a new one.
    HttpResponse exchange(std::string_view requestText, Millis timeout = Millis(30000));

    // Reads the head of a streamed (chunked) answer; its body follows with
    // readChunk(). Throws HttpError like readResponse().
    HttpResponse readHead(Millis timeout = Millis(10000));
    // The next chunk of a streamed answer's body; nullopt at the last chunk.
    // Throws HttpError on timeout or when the connection closes first.
    std::optional<std::string> readChunk(Millis timeout = Millis(10000));

    // Waits until the server closes the connection; true if it did. Bytes
    // received meanwhile are moved to *received when given (otherwise they
    // stay buffered for readResponse()).
    bool waitClosed(Millis timeout, std::string* received = nullptr);

    std::string buildRequest(std::string_view method, std::string_view target, const Headers& headers,
                             std::string_view body) const;

private:
    // Appends at least one byte to buf_; false at EOF. Throws on timeout.
    bool fill(Clock::time_point deadline);
    // Reads and parses a response head; `consumed` is its length in buf_.
    HttpResponse parseHead(Clock::time_point deadline, std::size_t& consumed);

    std::uint16_t port_;
    std::string host_;
    int fd_ = -1;
    std::string buf_;
};

// One event of a text/event-stream.
struct Event {
    std::string name;  // "message" when the event has no name
    std::string data;

    friend bool operator==(const Event&, const Event&) = default;
    // How a failed expectation shows an event.
    friend std::ostream& operator<<(std::ostream& os, const Event& event) {
        return os << event.name << " " << event.data;
    }
};

// A listener of GET /events (or another event stream) on a connection of its own.
class EventStream {
public:
    // Connects, sends the request and reads the head. Throws HttpError.
    explicit EventStream(std::uint16_t port = 8088, std::string_view target = "/events", const Headers& headers = {},
                         std::string host = "127.0.0.1");
    const HttpResponse& head() const { return head_; }
    // The next event; comment lines are skipped (and counted). Throws HttpError
    // on timeout or when the stream ends first.
    Event next(Millis timeout = Millis(10000));
    int comments() const { return comments_; }
    void close() { http_.close(); }

private:
    HttpClient http_;
    HttpResponse head_;
    std::string text_;  // body received and not yet parsed
    int comments_ = 0;
};

// One request on a fresh connection, closed afterwards.
HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const Headers& headers = {}, std::string_view body = {});

}  // namespace httpc
