#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "http/cors.hpp"
#include "http/form.hpp"
#include "http/logger.hpp"
#include "http/recovery.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;

boost::asio::awaitable<void> throwingHandler(http::Context&) {
    throw std::runtime_error("step failed");
    co_return;
}

http::Engine& testEngine(TestApp& app) {
    app.engine.handle("GET", "/boom", "test.throwing", throwingHandler);
    return app.engine;
}

class EngineTest : public ::testing::Test {
protected:
    TestApp app;
    TestServer server{testEngine(app)};
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

struct DispatchCase {
    std::string name;
    std::string request;
    unsigned status;
    std::string body;
    bool allowOrigin;  // "Access-Control-Allow-Origin: *" expected
    std::string location = "";
};

TEST_F(EngineTest, Dispatch) {
    const std::string other = "Origin: http://example.com\r\n";
    std::vector<DispatchCase> cases = {
        {"route", get("/getnfcid"), 200, R"({"code":200,"sid":"04A22B6A3C5D80"})", false},
        {"cross origin", get("/getnfcid", other), 200, R"({"code":200,"sid":"04A22B6A3C5D80"})", true},
        {"origin null", get("/getnfcid", "Origin: null\r\n"), 200, R"({"code":200,"sid":"04A22B6A3C5D80"})", true},
        {"empty origin", get("/getnfcid", "Origin:\r\n"), 200, R"({"code":200,"sid":"04A22B6A3C5D80"})", false},
        {"percent-decoded path", get("/getnfc%69d"), 200, R"({"code":200,"sid":"04A22B6A3C5D80"})", false},
        {"query takes no part", get("/getnfcid?a=1"), 200, R"({"code":200,"sid":"04A22B6A3C5D80"})", false},
        {"no route", get("/nothing", other), 404, "404 page not found", true},
        {"letter case", get("/GETNFCID"), 404, "404 page not found", false},
        {"repeated slash", get("//getnfcid"), 404, "404 page not found", false},
        {"other method, no 405", "POST /getnfcid HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404,
         "404 page not found", false},
        {"GET on the write path", get("/writenfc"), 404, "404 page not found", false},
        {"OPTIONS without origin", "OPTIONS /getnfcid HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found", false},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n" + other + "\r\n", 200, "", false},
        {"redirect GET", get("/getnfcid/", other), 301, "<a href=\"/getnfcid\">Moved Permanently</a>.\n\n", false,
         "/getnfcid"},
        {"redirect keeps query", get("/getnfcid/?a=1"), 301, "<a href=\"/getnfcid?a=1\">Moved Permanently</a>.\n\n",
         false, "/getnfcid?a=1"},
        {"redirect POST", "POST /writenfc/ HTTP/1.1\r\nHost: x\r\n" + other + "Content-Length: 0\r\n\r\n", 307, "",
         false, "/writenfc"},
        {"no redirect to another method's route", get("/writenfc/"), 404, "404 page not found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.port());
        Response res = client.request(c.request);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), c.body);
        EXPECT_EQ(res.count("Access-Control-Allow-Origin") == 1, c.allowOrigin);
        if (c.allowOrigin) {
            EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
        }
        EXPECT_EQ(std::string(res["Location"]), c.location);
        EXPECT_EQ(res.count("Vary"), 0u);
        std::string contentType(res["Content-Type"]);
        std::string expectedType = c.status == 404   ? "text/plain"
                                   : c.status == 301 ? "text/html; charset=utf-8"
                                   : c.body.empty()  ? ""
                                                     : "application/json; charset=utf-8";
        EXPECT_EQ(contentType, expectedType);
    }
}

TEST_F(EngineTest, SameOriginGetsNoCorsHeader) {
    Client client(server.port());
    Response res =
        client.request("GET /getnfcid HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() + "\r\n\r\n");
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.count("Access-Control-Allow-Origin"), 0u);
}

TEST_F(EngineTest, PreflightAnswersWithoutRunningTheHandler) {
    std::size_t before = app.callCount();
    for (std::string path : {"/getnfcid", "/writenfc", "/nothing"}) {
        SCOPED_TRACE(path);
        Client client(server.port());
        Response res = client.request("OPTIONS " + path +
                                      " HTTP/1.1\r\nHost: x\r\nOrigin: http://example.com\r\n"
                                      "Access-Control-Request-Method: DELETE\r\n\r\n");
        EXPECT_EQ(res.result_int(), 204u);
        EXPECT_EQ(res.body(), "");
        EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
        EXPECT_EQ(res["Access-Control-Allow-Methods"], "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
        EXPECT_EQ(res["Access-Control-Allow-Headers"], "Origin,Content-Length,Content-Type");
        EXPECT_EQ(res["Access-Control-Max-Age"], "43200");
        EXPECT_EQ(res.count("Access-Control-Allow-Credentials"), 0u);
        EXPECT_EQ(res.count("Access-Control-Expose-Headers"), 0u);
        EXPECT_EQ(res.count("Vary"), 0u);
    }
    EXPECT_EQ(app.callCount(), before) << "no card operation";
}

TEST(Cors, HeaderListsAreNormalizedOnce) {
    EXPECT_EQ(http::normalizeList({" GET", "get ", "Post"}), (std::vector<std::string>{"get", "post"}));
    EXPECT_EQ(http::canonicalHeaderName("content-length"), "Content-Length");
    EXPECT_EQ(http::canonicalHeaderName("x-FOO-bar"), "X-Foo-Bar");
}

TEST(Cors, AListOfOriginsAnswersThoseAndGuardsGuardedRoutes) {
    http::Engine engine({http::requestLogger(), http::recoveryMiddleware()});
    http::CorsConfig config = http::defaultCorsConfig();
    config.allowOrigins = {" https://App.example "};
    engine.use(http::corsMiddleware(config));
    auto handler = [](http::Context& ctx) -> boost::asio::awaitable<void> {
        ctx.write(200, "text/plain", "x");
        co_return;
    };
    engine.handle("GET", "/x", "test.x", handler);
    engine.handle("GET", "/guarded", "test.guarded", handler, http::RouteAccess::Guarded);
    TestServer server(std::move(engine));
    struct Row {
        const char* name;
        std::string path;
        std::string origin;
        unsigned status;
        std::string body;
        std::string allowOrigin;
    };
    const Row rows[] = {
        {"listed, other case", "/x", "https://app.EXAMPLE", 200, "x", "https://app.EXAMPLE"},
        {"not listed: answered without CORS headers", "/x", "https://evil.example", 200, "x", ""},
        {"no origin", "/x", "", 200, "x", ""},
        {"guarded, listed", "/guarded", "https://app.example", 200, "x", "https://app.example"},
        {"guarded, not listed", "/guarded", "https://evil.example", 403,
         R"({"code":403,"error":"origin not allowed: https://evil.example"})", ""},
        {"guarded, no origin", "/guarded", "", 200, "x", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(server.port());
        Response res = client.request(get(row.path, row.origin.empty() ? "" : "Origin: " + row.origin + "\r\n"));
        EXPECT_EQ(res.result_int(), row.status);
        EXPECT_EQ(res.body(), row.body);
        EXPECT_EQ(std::string(res["Access-Control-Allow-Origin"]), row.allowOrigin);
    }
}

// The trailing-slash redirect both ways: to a route one "/" shorter, and to one
// registered with the "/" that the request lacks; never across methods or by more
// than one "/".
TEST(Engine, TrailingSlashRedirectBothWays) {
    http::Engine engine({});
    auto handler = [](http::Context& ctx) -> boost::asio::awaitable<void> {
        ctx.write(200, "text/plain", "x");
        co_return;
    };
    engine.handle("GET", "/plain", "test.plain", handler);
    engine.handle("GET", "/dir/", "test.dir", handler);
    engine.handle("POST", "/post/", "test.post", handler);
    TestServer server(std::move(engine));
    struct Row {
        const char* name;
        std::string request;
        unsigned status;
        std::string location;
    };
    const Row rows[] = {
        {"one shorter", get("/plain/"), 301, "/plain"},
        {"one longer", get("/dir"), 301, "/dir/"},
        {"one longer keeps the query", get("/dir?a=1"), 301, "/dir/?a=1"},
        {"POST one longer", "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 307, "/post/"},
        {"another method's route", get("/post"), 404, ""},
        {"two slashes more", get("/plain//"), 404, ""},
        {"a prefix only", get("/pla/"), 404, ""},
        {"the root", get("/"), 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(server.port());
        Response res = client.request(row.request);
        EXPECT_EQ(res.result_int(), row.status);
        EXPECT_EQ(std::string(res["Location"]), row.location);
    }
}

TEST_F(EngineTest, RecoveryAnswers500AndTheServerGoesOn) {
    Client client(server.port());
    Response res = client.request(get("/boom", "Origin: http://example.com\r\n"));
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
    // The same connection and a new one are served as usual.
    EXPECT_EQ(client.request(get("/getnfcid")).result_int(), 200u);
    Client another(server.port());
    EXPECT_EQ(another.request(get("/getnfcid")).result_int(), 200u);
}

TEST_F(EngineTest, PipelinedRequestsAreAnsweredInOrder) {
    Client client(server.port());
    client.send(get("/getnfcid") + get("/nothing") + "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n" + get("/getnfcid/"));
    EXPECT_EQ(client.read().result_int(), 200u);
    EXPECT_EQ(client.read().result_int(), 404u);
    EXPECT_EQ(client.read().result_int(), 200u);
    EXPECT_EQ(client.read().result_int(), 301u);
}

TEST_F(EngineTest, UnreadBodyDoesNotDesynchroniseTheConnection) {
    Client client(server.port());
    std::string body(5000, 'x');
    client.send("POST /writenfc HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + body + get("/getnfcid"));
    EXPECT_EQ(client.read().result_int(), 200u);
    Response next = client.read();
    EXPECT_EQ(next.result_int(), 200u);
    EXPECT_EQ(next.body(), R"({"code":200,"sid":"04A22B6A3C5D80"})");

    // A chunked body that nobody reads: the request after it is still understood.
    client.send("POST /writenfc HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    Response chunked = client.read();
    EXPECT_EQ(chunked.result_int(), 200u);
    if (!chunked.keep_alive()) {
        EXPECT_TRUE(client.closedByPeer());
    } else
        EXPECT_EQ(client.request(get("/getnfcid")).result_int(), 200u);
}

// POST /writenfc with the given header lines and a body of known length.
std::string post(const std::string& headers, const std::string& body) {
    return "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A form body over a form limit yields no fields although the caller sent
// some: the write answers the limit's error and touches no card, where the
// bare "https://" would wipe the tag. A whole body without a "data" field (or
// a body that is no form) still writes "https://".
TEST_F(EngineTest, BodyOverAFormLimitRunsNoWrite) {
    const std::string multipart = "Content-Type: multipart/form-data; boundary=b\r\n";
    const std::string urlencoded = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string overLimit = R"({"code":500,"error":"data too long: body over the form limit"})";
    struct Case {
        const char* name;
        std::string request;
        bool written;  // the bare "https://"; else the limit's error
    } cases[] = {
        {"url-encoded over 10 MiB", post(urlencoded, "data=" + std::string(http::kUrlEncodedLimit, 'a')), false},
        {"multipart part headers over their limit",
         post(multipart, "--b\r\nContent-Disposition: form-data; name=\"data\"\r\nX-Pad: " +
                             std::string(http::kPartHeaderLimit, 'p') + "\r\n\r\nabc\r\n--b--\r\n"),
         false},
        {"url-encoded without a data field", post(urlencoded, "a=1"), true},
        {"not a form", post("Content-Type: application/json\r\n", R"({"data":"abc"})"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t commandsBefore = app.pcsc.commands.size();
        app.pcsc.memory = nfc::test::FakePcsc::defaultMemory();
        Client client(server.port());
        Response res = client.request(c.request);
        EXPECT_EQ(res.result_int(), 200u);
        if (c.written) {
            EXPECT_EQ(res.body(), R"({"code":200,"msg":"寫入成功"})");
            EXPECT_EQ(app.pcsc.page(4), (nfc::Bytes{0x03, 0x05, 0xD1, 0x01}));
        } else {
            EXPECT_EQ(res.body(), overLimit);
            EXPECT_EQ(app.pcsc.commands.size(), commandsBefore) << "a card operation ran";
            EXPECT_EQ(app.pcsc.memory, nfc::test::FakePcsc::defaultMemory());
        }
    }
}

// Of "data" the form keeps what a message can carry (65526 bytes) and counts
// the rest: a longer text is refused with its length as sent, decoded, before
// any card operation; one of 65526 bytes goes on to the card.
TEST_F(EngineTest, OverLongDataIsRefusedWithItsLength) {
    const std::string multipart = "Content-Type: multipart/form-data; boundary=b\r\n";
    const std::string urlencoded = "Content-Type: application/x-www-form-urlencoded\r\n";
    auto part = [](const std::string& name, const std::string& content) {
        return "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + content + "\r\n";
    };
    std::string escaped;
    for (int i = 0; i < 100000; ++i) escaped += "%41";
    auto tooLong = [](std::size_t n) {
        return R"({"code":500,"error":"data too long: )" + std::to_string(n) + " bytes (at most 65526)\"}";
    };
    struct Case {
        const char* name;
        std::string request;
        std::string answer;  // empty: the card's own answer (the tag is too small)
    } cases[] = {
        {"url-encoded, one byte over", post(urlencoded, "data=" + std::string(65527, 'a')), tooLong(65527)},
        {"url-encoded escapes after other fields, a second data after it",
         post(urlencoded, "pad=" + std::string(1 << 20, 'p') + "&data=" + escaped + "&data=short"), tooLong(100000)},
        {"multipart among other fields",
         post(multipart, part("other", std::string(200000, 'o')) + part("data", std::string(1000000, 'y')) +
                             part("data", "short") + "--b--\r\n"),
         tooLong(1000000)},
        {"url-encoded, as much as a message carries", post(urlencoded, "data=" + std::string(65526, 'a')), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t commandsBefore = app.pcsc.commands.size();
        Client client(server.port());
        Response res = client.request(c.request);
        EXPECT_EQ(res.result_int(), 200u);
        if (c.answer.empty()) {
            EXPECT_TRUE(res.body().starts_with(R"({"code":500,"error":"data too long for this tag: )")) << res.body();
            EXPECT_GT(app.pcsc.commands.size(), commandsBefore) << "no card operation ran";
        } else {
            EXPECT_EQ(res.body(), c.answer);
            EXPECT_EQ(app.pcsc.commands.size(), commandsBefore) << "a card operation ran";
        }
    }
}

// A body that breaks off (the client stops sending before the declared
// Content-Length or the chunked terminator) runs no card operation: an empty
// 400, then the close. A whole body, however malformed, is written as the form
// reading yields it.
TEST_F(EngineTest, BodyCutOffRunsNoWrite) {
    const std::string multipart = "Content-Type: multipart/form-data; boundary=b\r\n";
    const std::string urlencoded = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string field = "--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nabc\r\n";
    auto post = [](const std::string& headers, std::size_t length, const std::string& sent) {
        return "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(length) +
               "\r\n\r\n" + sent;
    };
    struct Case {
        const char* name;
        std::string request;                 // sent whole, then the sending side ends
        std::optional<std::string> written;  // the text written; none: cut off
    } cases[] = {
        {"url-encoded short of its length", post(urlencoded, 100, "data=abc"), std::nullopt},
        {"url-encoded with no body byte", post(urlencoded, 8, ""), std::nullopt},
        {"multipart short of its closing delimiter", post(multipart, 200, field), std::nullopt},
        {"multipart whole but its epilogue", post(multipart, field.size() + 9 + 20, field + "--b--\r\n"), std::nullopt},
        {"other media type short of its length", post("Content-Type: application/json\r\n", 40, R"({"data":"abc"})"),
         std::nullopt},
        {"chunked without its last chunk",
         "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + urlencoded + "Transfer-Encoding: chunked\r\n\r\n8\r\ndata=abc\r\n",
         std::nullopt},
        {"whole url-encoded", post(urlencoded, 8, "data=abc"), "abc"},
        {"whole multipart without its closing delimiter", post(multipart, field.size(), field), ""},
        {"whole chunked",
         "POST /writenfc HTTP/1.1\r\nHost: x\r\n" + urlencoded +
             "Transfer-Encoding: chunked\r\n\r\n8\r\ndata=xyz\r\n0\r\n\r\n",
         "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t commandsBefore = app.pcsc.commands.size();
        Client client(server.port());
        client.send(c.request);
        client.finishSending();
        Response res = client.read();
        if (c.written) {
            EXPECT_EQ(res.result_int(), 200u);
            EXPECT_EQ(res.body(), R"({"code":200,"msg":"寫入成功"})");
            EXPECT_GT(app.pcsc.commands.size(), commandsBefore);
            const std::size_t n = c.written->size();
            EXPECT_EQ(app.pcsc.page(4), (nfc::Bytes{0x03, static_cast<std::uint8_t>(n + 5), 0xD1, 0x01}));
        } else {
            EXPECT_EQ(res.result_int(), 400u);
            EXPECT_EQ(res.body(), "");
            EXPECT_FALSE(res.keep_alive());
            EXPECT_EQ(app.pcsc.commands.size(), commandsBefore) << "a card operation ran";
        }
        EXPECT_TRUE(client.closedByPeer());
    }
    // The service goes on serving.
    Client next(server.port());
    EXPECT_EQ(next.request(get("/getnfcid")).result_int(), 200u);
}

// RFC 9112 section 6.3: a Transfer-Encoding whose last coding is not chunked
// leaves the body without a length; its bytes must not be taken for a request
// nor reach a step. With chunked last, the chunked body is the form, as before.
TEST_F(EngineTest, TransferEncodingNotEndingInChunkedGets400AndClose) {
    const std::string body = "data=xyz";
    auto post = [&](const std::string& codings) {
        return "POST /writenfc HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" + codings +
               "\r\n";
    };
    const std::string chunkedBody = "8\r\n" + body + "\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        bool written;  // "xyz" written and 200; else 400, closed, no card operation
    } cases[] = {
        {"gzip", post("Transfer-Encoding: gzip\r\n") + body, false},
        {"gzip, identity", post("Transfer-Encoding: gzip, identity\r\n") + body, false},
        {"chunked, gzip", post("Transfer-Encoding: chunked, gzip\r\n") + chunkedBody, false},
        {"empty value", post("Transfer-Encoding: \r\n") + body, false},
        {"GET with gzip", "GET /getnfcid HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", false},
        {"gzip after a chunked field", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n") + body, false},
        {"chunked", post("Transfer-Encoding: chunked\r\n") + chunkedBody, true},
        {"CHUNKED in capitals", post("Transfer-Encoding: CHUNKED\r\n") + chunkedBody, true},
        // The gzip coding is not undone: the body after the chunked framing is
        // the form as it stands.
        {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n") + chunkedBody, true},
        {"gzip then chunked in two fields",
         post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + chunkedBody, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t commandsBefore = app.callCount();
        app.pcsc.memory = nfc::test::FakePcsc::defaultMemory();
        Client client(server.port());
        // A request after it: answered only where the first one's body had a length.
        client.send(c.request + get("/getnfcid"));
        Response res = client.read();
        if (c.written) {
            EXPECT_EQ(res.result_int(), 200u);
            EXPECT_EQ(res.body(), R"({"code":200,"msg":"寫入成功"})");
            EXPECT_EQ(app.pcsc.page(4), (nfc::Bytes{0x03, 0x08, 0xD1, 0x01}));
            EXPECT_EQ(client.read().result_int(), 200u);
        } else {
            EXPECT_EQ(res.result_int(), 400u);
            EXPECT_EQ(res.body(), "400 Bad Request");
            EXPECT_FALSE(res.keep_alive());
            EXPECT_TRUE(client.closedByPeer());
            EXPECT_EQ(app.callCount(), commandsBefore) << "a card operation ran";
        }
    }
}

TEST_F(EngineTest, MalformedRequestsGet400AndClose) {
    for (std::string raw : {std::string("HELLO\r\n\r\n"), get("/getnfc%zz"), get("/getnfcid%"),
                            std::string("GET /getnfcid HTTP/9.9\r\n\r\n")}) {
        SCOPED_TRACE(raw);
        Client client(server.port());
        Response res = client.request(raw);
        EXPECT_EQ(res.result_int(), 400u);
        EXPECT_TRUE(client.closedByPeer());
    }
}

TEST_F(EngineTest, OversizedHeadGets431AndClose) {
    Client client(server.port());
    std::string big = "GET /getnfcid HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
    boost::system::error_code ec;
    try {
        client.send(big);
    } catch (const std::exception&) {
        // The server may close before the whole head arrived; the answer is still there.
    }
    Response res = client.read();
    EXPECT_EQ(res.result_int(), 431u);
}

TEST_F(EngineTest, HeadRequestGetsNoBody) {
    Client client(server.port());
    client.send("HEAD /nothing HTTP/1.1\r\nHost: x\r\n\r\n" + get("/getnfcid"));
    Response head = client.read(true);
    EXPECT_EQ(head.result_int(), 404u);
    EXPECT_EQ(client.read().result_int(), 200u);
}

}  // namespace
