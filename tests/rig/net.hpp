// TCP helpers and a tiny blocking HTTP/1.1 client over a real socket, for
// end-to-end tests of the service.
#pragma once

#include "rig/process.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rig {

// True when a socket of this network namespace listens on the TCP port
// (IPv4 or IPv6), read from /proc/net/tcp{,6}. Makes no connection, so it is
// safe for vpcd ports (a connection there would be taken for a card).
bool tcpPortListening(std::uint16_t port);

// Connects repeatedly until the port accepts (then closes), or the timeout
// passes. Do not use it on a vpcd port: use tcpPortListening().
bool waitTcpPort(std::uint16_t port, Millis timeout, const std::string& host = "127.0.0.1");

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

    // Opens the connection, retrying until the port accepts. Throws HttpError.
    void connect(Millis timeout = 5000ms);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Sends bytes as they are (connects first if needed).
    void sendRaw(std::string_view bytes);
    // Reads one response. `noBody`: the answer to a HEAD request. Bytes
    // after it stay buffered for the next call (pipelining). Throws
    // HttpError on timeout, on a connection closed before a whole response,
    // or on a malformed response.
    HttpResponse readResponse(Millis timeout = 10000ms, bool noBody = false);

    // Sends a request and reads its response on this connection (keep-alive:
    // call it again for the next request). Adds "Host: host:port" unless
    // given, and "Content-Length" when there is a body or the method is
    // POST, PUT or PATCH, unless given.
    HttpResponse request(std::string_view method, std::string_view target, const Headers& headers = {},
                         std::string_view body = {}, Millis timeout = 10000ms);
    HttpResponse get(std::string_view target, const Headers& headers = {}) {
        return request("GET", target, headers);
    }
    // POST with an application/x-www-form-urlencoded body.
    HttpResponse postForm(std::string_view target, const Headers& fields, const Headers& headers = {});

    // Waits until the server closes the connection; true if it did. Bytes
    // received meanwhile are moved to *received when given (otherwise they
    // stay buffered for readResponse()).
    bool waitClosed(Millis timeout, std::string* received = nullptr);

    std::string buildRequest(std::string_view method, std::string_view target, const Headers& headers,
                             std::string_view body) const;

private:
    // Appends at least one byte to buf_; false at EOF. Throws on timeout.
    bool fill(std::chrono::steady_clock::time_point deadline);

    std::uint16_t port_;
    std::string host_;
    int fd_ = -1;
    std::string buf_;
};

// One request on a fresh connection, closed afterwards.
HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const Headers& headers = {}, std::string_view body = {});

}  // namespace rig
