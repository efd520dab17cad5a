// The session over the in-memory stream (what the request fuzzer runs) answers a
// byte stream exactly as the session over a TCP socket does, however the stream is
// cut into reads.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>

#include "http/session.hpp"
#include "memory_stream.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;

// Everything the session writes for `input` given in reads of at most `chunk` bytes.
std::string serveInMemory(const http::Engine& engine, const std::string& input, std::size_t chunk) {
    boost::asio::io_context ioc;
    http::Session<MemoryStream> session(MemoryStream(ioc.get_executor(), input, chunk), engine);
    bool finished = false;
    boost::asio::co_spawn(ioc, session.run(), [&](std::exception_ptr e) {
        EXPECT_FALSE(e) << "a failure escaped the session";
        finished = true;
    });
    ioc.run();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(session.stream().shutdown && session.stream().closed_) << "the connection was not closed";
    return session.stream().output;
}

// Everything the server sends on a TCP connection for `input`, up to its close.
std::string serveOverSocket(std::uint16_t port, const std::string& input) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    boost::asio::write(socket, boost::asio::buffer(input));
    std::string output;
    boost::system::error_code ec;
    char buf[4096];
    for (;;) {
        std::size_t n = socket.read_some(boost::asio::buffer(buf), ec);
        output.append(buf, n);
        if (ec) break;
    }
    EXPECT_EQ(ec, boost::asio::error::eof);
    return output;
}

// The Date header changes by the second; the rest of the bytes must not.
std::string withoutDates(const std::string& output) {
    static const std::regex date("\r\nDate: [^\r\n]*");
    return std::regex_replace(output, date, "\r\nDate: -");
}

// The status of every answer in the output, interim ones included; the answer
// numbered `headAnswer` is the one to a HEAD request and has no body.
std::vector<unsigned> statuses(const std::string& output, std::size_t headAnswer) {
    std::vector<unsigned> found;
    std::size_t pos = 0;
    while (pos < output.size()) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.eager(true);
        parser.skip(found.size() == headAnswer);
        boost::system::error_code ec;
        std::size_t n = parser.put(boost::asio::buffer(output.data() + pos, output.size() - pos), ec);
        if (ec || !parser.is_done()) {
            ADD_FAILURE() << "a malformed or cut answer at byte " << pos << ": " << ec.message();
            break;
        }
        found.push_back(parser.get().result_int());
        pos += n;
    }
    return found;
}

struct StreamCase {
    std::string name;
    std::string input;  // ends so that the server closes: "Connection: close" or a malformed head
    std::vector<unsigned> statuses;
    std::size_t headAnswer = std::string::npos;  // the answer to a HEAD request, by number
};

TEST(MemorySession, AnswersAsOverASocket) {
    TestApp app;
    TestServer server(app.engine);
    const std::string close = "Connection: close\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::vector<StreamCase> cases = {
        {"pipelined requests",
         get("/getnfcid") + get("/nothing", "Origin: http://example.com\r\n") +
             "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + form + "Content-Length: 8\r\n\r\ndata=abc" +
             "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n" + get("/getnfcid/?a=1") +
             "OPTIONS /writenfc HTTP/1.1\r\nHost: x\r\nOrigin: http://example.com\r\n\r\n" + get("/getnfcid", close),
         {200, 404, 200, 200, 301, 204, 200}},
        {"chunked POST awaiting 100 Continue",
         "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + form +
             "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\ndata=\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\n" +
             get("/getnfcid", close),
         {100, 200, 200}},
        {"unread bodies drained",
         "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" +
             std::string("POST /writenfc/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc") +
             "HEAD /getnfcid HTTP/1.1\r\nHost: x\r\n\r\n" + get("/getnfcid", close),
         {404, 307, 404, 200},
         2},
        {"HTTP/1.0 closes after its answer", "GET /getnfcid HTTP/1.0\r\n\r\n" + get("/nothing"), {200}},
        {"malformed head ends the connection", get("/getnfcid") + "HELLO\r\n\r\n" + get("/getnfcid"), {200, 400}},
        {"bad target ends the connection", get("/getnfc%zz") + get("/getnfcid"), {400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string overSocket = serveOverSocket(server.port(), c.input);
        EXPECT_EQ(statuses(overSocket, c.headAnswer), c.statuses);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
            SCOPED_TRACE("reads of " + std::to_string(chunk) + " bytes");
            EXPECT_EQ(withoutDates(serveInMemory(app.engine, c.input, chunk)), withoutDates(overSocket));
        }
    }
}

}  // namespace
