// A server on a loopback port with the production middleware chain, and a raw client.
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

#include "http/cors.hpp"
#include "http/engine.hpp"
#include "http/logger.hpp"
#include "http/recovery.hpp"
#include "http/server.hpp"

namespace testing_http {

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Response = bhttp::response<bhttp::string_body>;

inline http::Engine productionChain() {
    http::Engine engine({http::requestLogger(), http::recoveryMiddleware()});
    http::CorsConfig config = http::defaultCorsConfig();
    config.allowAllOrigins = true;
    engine.use(http::corsMiddleware(config));
    return engine;
}

class TestServer {
public:
    explicit TestServer(http::Engine engine) : engine_(std::move(engine)), server_(engine_) {
        if (auto error = server_.listen("127.0.0.1:0")) throw std::runtime_error(*error);
        thread_ = std::thread([this] { server_.serve(); });
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.port(); }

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
};

inline std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

}  // namespace testing_http
