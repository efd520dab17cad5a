// The application's engine over a scripted card queue, a server for it on a
// loopback port, and a raw client.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "app/app.hpp"
#include "app/card_queue.hpp"
#include "fake_pcsc.hpp"
#include "http/engine.hpp"
#include "http/server.hpp"

namespace testing_http {

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Response = bhttp::response<bhttp::string_body>;

// The application as main builds it, over a scripted PC/SC service whose card
// answers GET DATA with the UID 04A22B6A3C5D80, with the given access settings
// (by default every origin and host). Tests may add routes of their own to
// `engine` before they serve it. The card trace is recorded in `trace`.
struct TestApp {
    TestApp(const TestApp&) = delete;  // the card's script refers to this one
    TestApp& operator=(const TestApp&) = delete;
    explicit TestApp(const app::Access& access = {}, app::EventOptions eventOptions = {})
        : events(eventOptions), engine(app::buildEngine(cards, events, taps, access)) {
        pcsc.respond = [this](const nfc::Bytes& command) {
            if (command == nfc::Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00})
                return nfc::test::answer({0x04, 0xA2, 0x2B, 0x6A, 0x3C, 0x5D, 0x80, 0x90, 0x00});
            return pcsc.tagAnswer(command);
        };
    }
    // PC/SC calls so far, read once the card thread is idle: after an
    // operation's answer it still releases the context the operation replaced.
    std::size_t callCount() {
        cards.waitIdle(app::CardQueue::Clock::now() + std::chrono::seconds(10));
        return pcsc.calls.size();
    }
    // Commands the card thread sent: read once the requests that made them are answered.
    std::size_t getDataCount() const {
        std::size_t n = 0;
        for (const auto& command : pcsc.commands) n += command == nfc::Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00};
        return n;
    }

    nfc::test::FakePcsc pcsc;
    nfc::test::Console trace;
    // No card monitor: tests tell the hub what it would see.
    app::EventHub events;
    app::CardQueue cards{pcsc, trace.sink()};
    app::TapWrites taps{cards, events};
    http::Engine engine;
};

class TestServer {
public:
    explicit TestServer(http::Engine engine, const http::Timeouts& timeouts = {},
                        const http::AdmissionLimits& limits = {})
        : engine_(std::move(engine)), server_(engine_, 1, timeouts, limits) {
        http::ListenAddress address;
        address.kind = http::ListenAddress::Kind::Ip;
        address.ip = "127.0.0.1";
        address.port = 0;  // a free port
        if (auto error = server_.listen(address)) throw std::runtime_error(*error);
        thread_ = std::thread([this] { server_.serve(); });
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.port(); }
    const http::Admission& admission() const { return server_.admission(); }

private:
    http::Engine engine_;
    http::Server server_;
    std::thread thread_;
};

// A blocking client connection that sends raw bytes and reads answers.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
    // Ends the sending side: the server reads the end of the stream.
    void finishSending() { socket_.shutdown(tcp::socket::shutdown_send); }

    // Reads one answer; `head` marks the answer to a HEAD request (no body follows).
    Response read(bool head = false) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.skip(head);
        parser.body_limit(64 * 1024 * 1024);
        bhttp::read(socket_, buffer_, parser);
        return parser.release();
    }
    Response request(const std::string& bytes) {
        send(bytes);
        return read();
    }
    // Reads raw bytes up to and with the next `needle` (after the answers read);
    // what came after it stays for the next call.
    std::string readUntil(const std::string& needle) {
        rest_.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        buffer_.consume(buffer_.size());
        char chunk[4096];
        while (rest_.find(needle) == std::string::npos) {
            std::size_t n = socket_.read_some(boost::asio::buffer(chunk));
            rest_.append(chunk, n);
        }
        std::size_t end = rest_.find(needle) + needle.size();
        std::string text = rest_.substr(0, end);
        rest_.erase(0, end);
        return text;
    }
    void close() { socket_.close(); }

    // True when the server has closed the connection (after any pending answer bytes).
    bool closedByPeer() {
        boost::system::error_code ec;
        char c;
        if (buffer_.size() > 0) return false;
        socket_.read_some(boost::asio::buffer(&c, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::string rest_;
};

inline std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

}  // namespace testing_http
