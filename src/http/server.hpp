// The HTTP/1.1 server: a TCP listener, an accept loop, and one task per connection
// that reads requests one after another and hands them to the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/admission.hpp"
#include "http/engine.hpp"
#include "http/listen_address.hpp"
#include "http/timeouts.hpp"

namespace http {

class Server {
public:
    // `threads` I/O threads run the connections; one is enough here, as card
    // operations run on a thread of their own, and the fastest on a small machine.
    // `timeouts` bound how long a connection may keep the server waiting (the
    // named limits of timeouts.hpp unless a test shortens them).
    // `limits` cap the connections, their event streams and the bytes of
    // unfinished heads (admission.hpp).
    explicit Server(const Engine& engine, int threads = 1, const Timeouts& timeouts = {},
                    const AdmissionLimits& limits = {});
    // A server handed its engine by serve(Engine), for an engine whose routes
    // use what is made after the server and must go before it.
    explicit Server(int threads = 1, const Timeouts& timeouts = {}, const AdmissionLimits& limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens there. On failure, the error text, e.g. "listen tcp :8088: bind:
    // address already in use". For the loopback addresses, one that this machine
    // lacks (no IPv6, or IPv6 turned off) is left out; any other failure of
    // either fails the listen.
    std::optional<std::string> listen(const ListenAddress& address);
    // The address in use as the notices show it: ":8088" for every interface,
    // "127.0.0.1:8088 and [::1]:8088" for the loopback addresses.
    std::string address() const;
    std::uint16_t port() const;

    // Serves until stop() or a lasting accept failure, whose error text it returns.
    std::string serve();
    // serve() with `engine`, which the server keeps until it goes, after its
    // connections: for a server made without one.
    std::string serve(Engine engine);
    // Ends serving at once: whatever is under way is dropped when the server goes.
    void stop();

    // The clean stop, in steps. The executor the connections run on.
    asio::any_io_executor executor();
    // Accepts no more connections (from any thread).
    void stopAccepting();
    // Ends the connections still open: the receiving side of each is shut, so
    // that one waiting for a request ends and one in the middle of a body sees
    // it end, while answers being written go out; after `grace` the rest are
    // closed. Then stop(). Runs on the executor.
    asio::awaitable<void> closeConnections(std::chrono::milliseconds grace);
    // Connections open (from any thread).
    std::size_t connections() const;
    // What the admission counts (from any thread).
    const Admission& admission() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace http
