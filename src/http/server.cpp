#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/console.hpp"
#include "http/log_format.hpp"
#include "http/session.hpp"

namespace http {
namespace {

using tcp = asio::ip::tcp;

// System error texts are written in lower case: "address already in use".
std::string systemText(const error_code& ec) {
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

bool isTemporary(const error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED:
        case EINTR: case EAGAIN: case ETIMEDOUT: case ECONNRESET: case EPROTO:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct Server::Impl {
    Impl(const Engine& e, int n) : engine(e), threads(std::max(1, n)), ioc(threads), acceptor(ioc) {}

    const Engine& engine;
    int threads;
    asio::io_context ioc;
    tcp::acceptor acceptor;
    std::string address;  // as the error texts show it: "[::]:8088"
    std::string failure;
    std::mutex mutex;

    asio::awaitable<void> acceptLoop() {
        std::chrono::milliseconds delay{0};
        asio::steady_timer timer(ioc);
        for (;;) {
            error_code ec;
            // With one I/O thread a connection's steps cannot run at the same time: no
            // strand is needed (it would cost a shared count on every operation).
            tcp::socket socket = threads > 1 ? tcp::socket(asio::make_strand(ioc)) : tcp::socket(ioc.get_executor());
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) {
                std::string text = "accept tcp " + address + ": accept: " + systemText(ec);
                if (!isTemporary(ec)) {
                    std::lock_guard lock(mutex);
                    failure = text;
                    ioc.stop();
                    co_return;
                }
                delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
                writeErr(stampedLine(localNow(), "http: Accept error: " + text + "; retrying in " + formatDuration(delay)));
                timer.expires_after(delay);
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            delay = std::chrono::milliseconds(0);
            auto executor = socket.get_executor();
            auto session = std::make_shared<Session<tcp::socket>>(std::move(socket), engine);
            // The session stays alive for as long as its task runs.
            asio::co_spawn(executor, [session] { return session->run(); }, asio::detached);
        }
    }
};

Server::Server(const Engine& engine, int threads) : impl_(std::make_unique<Impl>(engine, threads)) {}

Server::~Server() { stop(); }

std::optional<std::string> Server::listen(std::string_view address) {
    auto colon = address.rfind(':');
    std::string host(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::string portText(colon == std::string_view::npos ? address : address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string prefix = "listen tcp " + std::string(address) + ": ";
    std::uint16_t portNumber = 0;
    try {
        int p = std::stoi(portText);
        if (p < 0 || p > 65535) throw std::out_of_range("port");
        portNumber = static_cast<std::uint16_t>(p);
    } catch (const std::exception&) {
        return prefix + "invalid port " + portText;
    }

    auto& acceptor = impl_->acceptor;
    error_code ec;
    tcp::endpoint endpoint;
    if (host.empty()) {
        // Every interface: one dual-stack IPv6 socket, or IPv4 where IPv6 is missing.
        endpoint = tcp::endpoint(tcp::v6(), portNumber);
        acceptor.open(tcp::v6(), ec);
        if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
        if (ec) {
            error_code ignored;
            acceptor.close(ignored);
            ec.clear();
            endpoint = tcp::endpoint(tcp::v4(), portNumber);
            acceptor.open(tcp::v4(), ec);
        }
    } else {
        auto ip = asio::ip::make_address(host, ec);
        if (ec) return prefix + "lookup " + host + ": no such host";
        endpoint = tcp::endpoint(ip, portNumber);
        acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return prefix + "socket: " + systemText(ec);
    // Lets a restart bind at once while old connections linger in TIME_WAIT; a
    // second running instance still fails to bind (no SO_REUSEPORT).
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return prefix + "setsockopt: " + systemText(ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return prefix + "bind: " + systemText(ec);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return prefix + "listen: " + systemText(ec);
    }
    auto local = acceptor.local_endpoint(ec);
    impl_->address = local.address().is_v6() ? "[" + local.address().to_string() + "]:" + std::to_string(local.port())
                                             : local.address().to_string() + ":" + std::to_string(local.port());
    return std::nullopt;
}

std::uint16_t Server::port() const {
    error_code ec;
    auto local = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : local.port();
}

std::string Server::serve() {
    asio::co_spawn(impl_->acceptor.get_executor(), impl_->acceptLoop(), asio::detached);
    std::vector<std::thread> workers;
    for (int i = 1; i < impl_->threads; ++i) workers.emplace_back([this] { impl_->ioc.run(); });
    impl_->ioc.run();
    impl_->ioc.stop();
    for (auto& t : workers) t.join();
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

void Server::stop() { impl_->ioc.stop(); }

}  // namespace http
