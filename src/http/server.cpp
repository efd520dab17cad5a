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
#include <boost/asio/write.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/console.hpp"
#include "http/log_format.hpp"
#include "platform/listener.hpp"
#include "platform/platform.hpp"

namespace http {
namespace {

namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t headerLimit = 1 << 20;
// An unread request body up to this size is read and dropped after the answer so the
// connection stays usable; a larger or unknown one closes the connection instead.
constexpr std::uint64_t drainLimit = 256 * 1024;
// How long, and how much, a closing connection keeps reading what the client still sends.
constexpr std::chrono::milliseconds lingerTime{500};
constexpr std::uint64_t lingerLimit = 4 * 1024 * 1024;

// System error texts are written in lower case: "address already in use".
std::string systemText(const error_code& ec) {
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The Date header's value, formatted once per second and thread.
const std::string& httpDate() {
    thread_local std::time_t formattedAt = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != formattedAt) {
        std::tm t = platform::utcTime(now);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &t);
        text = buf;
        formattedAt = now;
    }
    return text;
}

// The head of an answer as bytes: status line, header lines, empty line; what
// Beast's serializer writes for it, without its buffer machinery.
std::string headBytes(const bhttp::response<bhttp::empty_body>& res, std::size_t reserveBody) {
    std::string out;
    out.reserve(256 + reserveBody);
    out += res.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(res.result_int());
    out += ' ';
    out.append(res.reason().data(), res.reason().size());
    out += "\r\n";
    for (const auto& field : res) {
        out.append(field.name_string().data(), field.name_string().size());
        out += ": ";
        out.append(field.value().data(), field.value().size());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string peerAddress(const tcp::socket& socket) {
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

bool isTemporary(const error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    if (platform::isTemporaryAcceptError(ec)) return true;
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED:
        case EINTR: case EAGAIN: case ETIMEDOUT: case ECONNRESET: case EPROTO:
            return true;
        default:
            return false;
    }
}

class Session : public Exchange {
public:
    Session(tcp::socket socket, const Engine& engine) : socket_(std::move(socket)), engine_(engine) {}

    asio::awaitable<void> run() {
        remote_ = peerAddress(socket_);
        for (;;) {
            parser_.emplace();
            parser_->header_limit(headerLimit);
            parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are streamed on demand
            error_code ec;
            co_await bhttp::async_read_header(socket_, buffer_, *parser_, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == bhttp::error::header_limit) {
                    co_await sendPlain(431, "431 Request Header Fields Too Large");
                } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                    co_await sendPlain(400, "400 Bad Request");
                }
                break;
            }
            if (!co_await handle()) break;
        }
        co_await lingeringClose();
    }

    asio::awaitable<error_code> send(unsigned status, Fields headers, std::string body) override {
        if (dropped_) co_return error_code(asio::error::not_connected);
        if (!parser_->is_done()) {
            auto rest = parser_->content_length_remaining();
            bool drainable = rest && *rest <= drainLimit && !(expectContinue_ && !continueSent_);
            if (!drainable) close_ = true;
        }
        bhttp::response<bhttp::empty_body> res;
        static_cast<Fields&>(res) = std::move(headers);
        res.version(version_);
        res.result(status);
        res.set(bhttp::field::date, httpDate());
        bool bodyless = status < 200 || status == 204 || status == 304;
        if (!bodyless) res.content_length(body.size());
        res.keep_alive(!close_);
        // The whole answer in one buffer, sent with one write.
        bool withBody = !(head_ || bodyless);
        std::string bytes = headBytes(res, withBody ? body.size() : 0);
        if (withBody) bytes += body;
        error_code ec;
        co_await asio::async_write(socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) close_ = true;
        co_return ec;
    }

    asio::awaitable<std::size_t> readBody(std::span<char> buf, error_code& ec) override {
        if (dropped_) {
            ec = asio::error::not_connected;
            co_return 0;
        }
        if (expectContinue_ && !continueSent_ && !parser_->is_done()) {
            continueSent_ = true;
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(socket_, asio::buffer(cont.data(), cont.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                close_ = true;
                co_return 0;
            }
        }
        while (!parser_->is_done() && !buf.empty()) {
            auto& body = parser_->get().body();
            body.data = buf.data();
            body.size = buf.size();
            co_await bhttp::async_read(socket_, buffer_, *parser_, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == bhttp::error::need_buffer) ec = {};
            std::size_t n = buf.size() - body.size;
            if (ec) {
                close_ = true;
                co_return n;
            }
            if (n > 0) co_return n;
        }
        co_return 0;
    }

    void drop() override {
        dropped_ = true;
        close_ = true;
    }

private:
    // Serves the request whose head was read; false when the connection must close.
    asio::awaitable<bool> handle() {
        auto& head = parser_->get();
        Request request;
        request.method = std::string(head.method_string());
        const bool validTarget = request.setTarget(std::string_view(head.target().data(), head.target().size()));
        request.version = head.version();
        request.remoteAddress = remote_;
        version_ = head.version() == 10 ? 10 : 11;
        close_ = !head.keep_alive();
        head_ = request.method == "HEAD";
        expectContinue_ = boost::beast::iequals(head[bhttp::field::expect], "100-continue");
        // The head's fields move to the request: the parser needs only its own state
        // for the body.
        request.headers = std::move(static_cast<Fields&>(head));
        continueSent_ = false;
        dropped_ = false;

        if (request.method == "OPTIONS" && request.target == "*") {
            co_await send(200, Fields{}, std::string());
        } else {
            if (!validTarget) {
                close_ = true;
                co_await sendPlain(400, "400 Bad Request");
                co_return false;
            }
            co_await engine_.serve(std::move(request), *this);
        }
        if (close_ || dropped_) co_return false;
        if (!parser_->is_done()) co_return co_await drainBody();
        co_return true;
    }

    // Closes the connection: the sending side first, then whatever the client still
    // sends (the rest of a body nobody read) is read and dropped for a short while.
    // Closing with unread data at once would send a reset, and a reset can make the
    // client's system discard the answer before the client has read it.
    asio::awaitable<void> lingeringClose() {
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (!ec) {
            asio::steady_timer timer(socket_.get_executor());
            timer.expires_after(lingerTime);
            timer.async_wait([this](const error_code& e) {
                error_code ignored;
                if (!e) socket_.cancel(ignored);
            });
            std::vector<char> sink(16 * 1024);
            std::uint64_t dropped = 0;
            while (dropped < lingerLimit) {
                std::size_t n = co_await socket_.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                dropped += n;
            }
            timer.cancel();
        }
        socket_.close(ec);
    }

    // Drops a small unread rest of the body so that the next request starts clean;
    // false when the connection must close. A coroutine of its own, so that its
    // buffer is not part of the frame of every request.
    asio::awaitable<bool> drainBody() {
        std::vector<char> scratch(16 * 1024);
        while (!parser_->is_done()) {
            error_code ec;
            std::size_t n = co_await readBody(std::span<char>(scratch.data(), scratch.size()), ec);
            if (ec || (n == 0 && !parser_->is_done())) co_return false;
        }
        co_return true;
    }

    // The server's own answers (400, 431): plain text, and the connection closes.
    asio::awaitable<void> sendPlain(unsigned status, std::string text) {
        close_ = true;
        error_code ec;
        bhttp::response<bhttp::string_body> res;
        res.version(11);
        res.result(status);
        res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        res.set(bhttp::field::date, httpDate());
        res.body() = std::move(text);
        res.content_length(res.body().size());
        res.keep_alive(false);
        co_await bhttp::async_write(socket_, res, asio::redirect_error(asio::use_awaitable, ec));
    }

    tcp::socket socket_;
    const Engine& engine_;
    boost::beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    std::string remote_;
    unsigned version_ = 11;
    bool close_ = false;
    bool head_ = false;
    bool expectContinue_ = false;
    bool continueSent_ = false;
    bool dropped_ = false;
};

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
            auto session = std::make_shared<Session>(std::move(socket), engine);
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
    // second running instance still fails to bind.
    platform::setListenerOptions(acceptor, ec);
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
