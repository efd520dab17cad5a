// A small blocking HTTP/1.1 client over one TCP connection, for the benchmark
// and soak drivers: keep-alive, Content-Length and chunked bodies, timeouts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    bool closed = false;  // the server announced or performed a close after it

    std::optional<std::string> header(std::string_view name) const;
};

class Connection {
public:
    Connection(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;

    void open(Millis timeout = Millis(5000));  // retries until the port accepts
    bool isOpen() const { return fd_ >= 0; }
    void close();
    int fd() const { return fd_; }

    void send(std::string_view bytes, Millis timeout = Millis(30000));
    Response read(Millis timeout = Millis(30000), bool headOnly = false);
    // send + read; opens the connection first when needed.
    Response roundTrip(std::string_view request, Millis timeout = Millis(30000));
    // True when the server closes the connection within the timeout.
    bool waitClosed(Millis timeout);

    std::string hostHeader() const { return host_ + ":" + std::to_string(port_); }

private:
    bool fill(Clock::time_point deadline);  // false at EOF

    std::string host_;
    std::uint16_t port_;
    int fd_ = -1;
    std::string buf_;
};

// Request texts.
std::string getRequest(std::string_view target, std::string_view host, std::string_view extraHeaders = {});
std::string preflightRequest(std::string_view target, std::string_view host);
std::string formPost(std::string_view target, std::string_view host, std::string_view urlEncodedBody,
                     std::string_view extraHeaders = {});
std::string multipartPost(std::string_view target, std::string_view host, std::string_view field,
                          std::string_view value, std::string_view extraHeaders = {});

// Raises the soft descriptor limit to the hard one; returns the new soft limit.
std::uint64_t raiseDescriptorLimit();

}  // namespace bench
