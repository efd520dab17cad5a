// The HTTP/1.1 server: a TCP listener, an accept loop, and one task per connection
// that reads requests one after another and hands them to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/engine.hpp"

namespace http {

class Server {
public:
    // `threads` I/O threads run the connections; one is enough here, as card
    // operations run on a thread of their own, and the fastest on a small machine.
    explicit Server(const Engine& engine, int threads = 1);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on "host:port" (":8088" is every interface). On failure, the error
    // text, e.g. "listen tcp :8088: bind: address already in use".
    std::optional<std::string> listen(std::string_view address);
    std::uint16_t port() const;

    // Serves until stop() or a lasting accept failure, whose error text it returns.
    std::string serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace http
