#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "console/write.hpp"
#include "console/local_now.hpp"
#include "http/duration.hpp"
#include "http/log_format.hpp"
#include "http/session.hpp"
#include "http/texts.hpp"
#include "platform/listener.hpp"
#include "platform/platform.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace http {
namespace {

using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's own name

// System error texts are written in lower case: "address already in use".
std::string systemText(const error_code& ec) {
    std::string text = ec.message();
    if (!text.empty()) text[0] = text::toLower(text[0]);
    return text;
}

bool isTemporary(const error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    if (platform::isTemporaryAcceptError(ec)) return true;
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EINTR:
        case EAGAIN:
        case ETIMEDOUT:
        case ECONNRESET:
        case EPROTO: return true;
        default: return false;
    }
}

// Why a listening socket could not be set up: the step and the system's error.
struct ListenFailure {
    const char* step;  // "socket", "setsockopt", "bind" or "listen"
    error_code ec;
    std::string text() const { return std::string(step) + ": " + systemText(ec); }
};

// Opens, binds and listens; on failure the acceptor is left closed. With
// dualStack the IPv6 socket takes IPv4 connections too.
std::optional<ListenFailure> openListener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool dualStack) {
    auto fail = [&](const char* step, error_code ec) {
        error_code ignored;
        acceptor.close(ignored);
        return ListenFailure{step, ec};
    };
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail("socket", ec);
    if (dualStack) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
        if (ec) return fail("setsockopt", ec);
    }
    // Lets a restart bind at once while old connections linger in TIME_WAIT; a
    // second running instance still fails to bind (no SO_REUSEPORT; on Windows
    // an exclusive address).
    platform::setListenerOptions(acceptor, ec);
    if (ec) return fail("setsockopt", ec);
    acceptor.bind(endpoint, ec);
    if (ec) return fail("bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    return std::nullopt;
}

// The machine lacks the address: IPv6 missing altogether, or not on the loopback device.
bool addressMissing(const ListenFailure& failure) {
    return failure.ec == asio::error::address_family_not_supported ||
           (std::string_view(failure.step) == "bind" && failure.ec == boost::system::errc::address_not_available);
}

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto& address = endpoint.address();
    return address.is_v6() ? "[" + address.to_string() + "]:" + std::to_string(endpoint.port())
                           : address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

struct Server::Impl {
    Impl(const Engine* e, int n, const Timeouts& t, const AdmissionLimits& l)
        : engine(e), threads(std::max(1, n)), timeouts(t), admission(l), ioc(threads) {}

    // A listening socket and its address as the error texts show it: "[::]:8088".
    struct Listener {
        explicit Listener(asio::io_context& ioc) : acceptor(ioc) {}
        tcp::acceptor acceptor;
        std::string address;
    };

    // The engine handed over by serve(Engine): before the context, so that it
    // goes after the connections that use it.
    std::optional<Engine> owned;
    const Engine* engine;
    int threads;
    Timeouts timeouts;
    Admission admission;
    asio::io_context ioc;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::string shown;  // the address in use, for the notices
    std::string failure;
    mutable std::mutex mutex;
    // The connections open, for the clean stop (under `mutex`).
    std::vector<std::weak_ptr<Session<tcp::socket>>> sessions;

    Listener& addListener() {
        listeners.push_back(std::make_unique<Listener>(ioc));
        return *listeners.back();
    }

    void closeListeners() {
        for (auto& listener : listeners) {
            error_code ignored;
            listener->acceptor.close(ignored);
        }
        listeners.clear();
    }

    static void reportEscaped(const std::exception_ptr& failure) {
        std::string what(texts::kUnknownFailure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
        console::writeErr(stampedLine(console::localNow(), texts::escapedFailure(what)));
    }

    // Drops the session's entry (and those of sessions already gone).
    void forget(const Session<tcp::socket>* gone) {
        std::lock_guard lock(mutex);
        std::erase_if(sessions, [gone](const std::weak_ptr<Session<tcp::socket>>& entry) {
            auto session = entry.lock();
            return !session || session.get() == gone;
        });
    }

    asio::awaitable<void> acceptLoop(Listener& listener) {
        std::chrono::milliseconds delay{0};
        asio::steady_timer timer(ioc);
        for (;;) {
            error_code ec;
            // With one I/O thread a connection's steps cannot run at the same time: no
            // strand is needed (it would cost a shared count on every operation).
            tcp::socket socket = threads > 1 ? tcp::socket(asio::make_strand(ioc)) : tcp::socket(ioc.get_executor());
            co_await listener.acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) {
                std::string text = texts::acceptFailed(listener.address, systemText(ec));
                if (!isTemporary(ec)) {
                    std::lock_guard lock(mutex);
                    failure = text;
                    ioc.stop();
                    co_return;
                }
                delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                           : std::min(delay * 2, std::chrono::milliseconds(1000));
                console::writeErr(stampedLine(console::localNow(), texts::acceptRetry(text, formatDuration(delay))));
                timer.expires_after(delay);
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            delay = std::chrono::milliseconds(0);
            auto executor = socket.get_executor();
            auto session = std::make_shared<Session<tcp::socket>>(std::move(socket), *engine, timeouts);
            // Past the cap, a connection idle between requests or the oldest
            // unfinished head is closed for this one; when every connection is
            // serving or streaming, this one closes unanswered.
            auto admitted = admission.enter([executor, weak = std::weak_ptr<Session<tcp::socket>>(session)] {
                asio::post(executor, [weak] {
                    if (auto open = weak.lock()) open->evict();
                });
            });
            if (!admitted) {
                error_code ignored;
                session->stream().close(ignored);
                continue;
            }
            session->admit(admission, *admitted);
            {
                std::lock_guard lock(mutex);
                sessions.push_back(session);
            }
            // The session stays alive for as long as its task runs. A failure
            // that escapes it ends only this connection, and is told.
            asio::co_spawn(
                executor, [session] { return session->run(); },
                [this, raw = session.get()](const std::exception_ptr& failure) {
                    if (failure) reportEscaped(failure);
                    forget(raw);
                });
        }
    }
};

Server::Server(const Engine& engine, int threads, const Timeouts& timeouts, const AdmissionLimits& limits)
    : impl_(std::make_unique<Impl>(&engine, threads, timeouts, limits)) {}

Server::Server(int threads, const Timeouts& timeouts, const AdmissionLimits& limits)
    : impl_(std::make_unique<Impl>(nullptr, threads, timeouts, limits)) {}

Server::~Server() { stop(); }

std::optional<std::string> Server::listen(const ListenAddress& address) {
    impl_->closeListeners();
    const std::uint16_t port = address.port;
    std::vector<tcp::endpoint> bound;
    switch (address.kind) {
        case ListenAddress::Kind::Every: {
            // One dual-stack IPv6 socket, or IPv4 where IPv6 is missing.
            auto& listener = impl_->addListener();
            auto failure = openListener(listener.acceptor, tcp::endpoint(tcp::v6(), port), true);
            if (failure &&
                (std::string_view(failure->step) == "socket" || std::string_view(failure->step) == "setsockopt"))
                failure = openListener(listener.acceptor, tcp::endpoint(tcp::v4(), port), false);
            if (failure) {
                impl_->closeListeners();
                return texts::listenFailed(address.text(), failure->text());
            }
            break;
        }
        case ListenAddress::Kind::Loopback: {
            std::optional<std::string> firstMissing;
            for (const auto& ip : {asio::ip::address(asio::ip::address_v4::loopback()),
                                   asio::ip::address(asio::ip::address_v6::loopback())}) {
                const tcp::endpoint endpoint(ip, port);
                auto& listener = impl_->addListener();
                auto failure = openListener(listener.acceptor, endpoint, false);
                if (!failure) continue;
                impl_->listeners.pop_back();
                std::string text = texts::listenFailed(endpointText(endpoint), failure->text());
                if (!addressMissing(*failure)) {
                    impl_->closeListeners();
                    return text;
                }
                if (!firstMissing) firstMissing = text;
            }
            if (impl_->listeners.empty()) return firstMissing;
            break;
        }
        case ListenAddress::Kind::Ip: {
            error_code ec;
            auto ip = asio::ip::make_address(address.ip, ec);
            if (ec) return texts::listenFailed(address.text(), texts::kNotAnIpAddress);
            auto& listener = impl_->addListener();
            if (auto failure = openListener(listener.acceptor, tcp::endpoint(ip, port), false)) {
                impl_->closeListeners();
                return texts::listenFailed(address.text(), failure->text());
            }
            break;
        }
    }

    std::string shown;
    for (auto& listener : impl_->listeners) {
        error_code ec;
        listener->address = endpointText(listener->acceptor.local_endpoint(ec));
        if (!shown.empty()) shown += " and ";
        shown += listener->address;
    }
    // Every interface shows as it is written, ":8088", not as the socket's "[::]:8088".
    impl_->shown = address.kind == ListenAddress::Kind::Loopback ? shown : address.text();
    return std::nullopt;
}

std::string Server::address() const { return impl_->shown; }

std::uint16_t Server::port() const {
    if (impl_->listeners.empty()) return 0;
    error_code ec;
    auto local = impl_->listeners.front()->acceptor.local_endpoint(ec);
    return ec ? 0 : local.port();
}

std::string Server::serve() {
    for (auto& listener : impl_->listeners)
        asio::co_spawn(impl_->ioc, impl_->acceptLoop(*listener), [](const std::exception_ptr& failure) {
            if (failure) Impl::reportEscaped(failure);
        });
    std::vector<std::thread> workers;
    for (int i = 1; i < impl_->threads; ++i) workers.emplace_back([this] { impl_->ioc.run(); });
    impl_->ioc.run();
    impl_->ioc.stop();
    for (auto& t : workers) t.join();
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

std::string Server::serve(Engine engine) {
    impl_->engine = &impl_->owned.emplace(std::move(engine));
    return serve();
}

void Server::stop() { impl_->ioc.stop(); }

asio::any_io_executor Server::executor() { return impl_->ioc.get_executor(); }

void Server::stopAccepting() {
    asio::post(impl_->ioc, [impl = impl_.get()] {
        // Closing the acceptors ends their loops with operation_aborted.
        for (auto& listener : impl->listeners) {
            error_code ignored;
            listener->acceptor.close(ignored);
        }
    });
}

std::size_t Server::connections() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& entry : impl_->sessions) n += !entry.expired();
    return n;
}

const Admission& Server::admission() const { return impl_->admission; }

asio::awaitable<void> Server::closeConnections(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<Session<tcp::socket>>> open;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& entry : impl_->sessions)
            if (auto session = entry.lock()) open.push_back(std::move(session));
    }
    for (auto& session : open) {
        asio::post(session->stream().get_executor(), [session] {
            error_code ignored;
            session->stream().shutdown(tcp::socket::shutdown_receive, ignored);
        });
    }
    open.clear();
    asio::steady_timer timer(impl_->ioc);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (connections() > 0 && std::chrono::steady_clock::now() < until) {
        timer.expires_after(std::chrono::milliseconds(10));
        error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    stop();
}

}  // namespace http
