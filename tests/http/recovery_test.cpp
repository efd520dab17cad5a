// The recovery report on standard error and the request log line that follows it,
// for steps that end abnormally, in a server with the production chain.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "http/mode.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;

// Sends a descriptor (1 or 2) to a temporary file until restore() or the end of scope.
class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd) {
        char name[] = "/tmp/recovery-test-XXXXXX";
        int file = ::mkstemp(name);
        if (file < 0) throw std::runtime_error("mkstemp failed");
        path_ = name;
        saved_ = ::dup(fd_);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~CapturedFd() {
        restore();
        std::remove(path_.c_str());
    }
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Waits (up to a few seconds) until the captured text holds `needle`.
    bool waitFor(const std::string& needle) const {
        for (int i = 0; i < 500; ++i) {
            if (text().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

boost::asio::awaitable<void> failingStep(http::Context&) {
    throw std::runtime_error("step failed");
    co_return;
}

// A failure that only looks like a broken connection: not a system error.
boost::asio::awaitable<void> brokenPipeText(http::Context&) {
    throw std::runtime_error("broken pipe, said the step");
    co_return;
}

boost::asio::awaitable<void> brokenPipe(http::Context&) {
    throw boost::system::system_error(boost::asio::error::broken_pipe, "write");
    co_return;
}

boost::asio::awaitable<void> connectionReset(http::Context&) {
    throw std::system_error(ECONNRESET, std::system_category(), "read");
    co_return;
}

// The application's engine with failing routes of its own, and a card whose
// exchange fails abnormally on the card thread.
http::Engine& failingEngine(TestApp& app) {
    app.pcsc.respond = [](const nfc::Bytes&) -> nfc::test::Reply { throw std::runtime_error("card step failed"); };
    http::Engine& engine = app.engine;
    engine.handle("GET", "/fails", "test.failingStep", failingStep);
    engine.handle("GET", "/looks-broken", "test.brokenPipeText", brokenPipeText);
    engine.handle("GET", "/broken-pipe", "test.brokenPipe", brokenPipe);
    engine.handle("GET", "/reset", "test.connectionReset", connectionReset);
    return engine;
}

// Date/time stamps and stack-trace lines replaced by placeholders, after checking their form.
std::string normalized(const std::string& report) {
    static const std::regex logTime(R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d)");
    static const std::regex dateTime(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
    static const std::regex trace("(\t[^\n]*\n)+");
    std::string out = std::regex_replace(report, logTime, "<log time>");
    out = std::regex_replace(out, dateTime, "<date time>");
    return std::regex_replace(out, trace, "<trace>\n");
}

struct RecoveryCase {
    std::string name;
    http::Mode mode;
    std::string path;
    bool answered;       // a 500 answer, or the connection dropped without one
    std::string report;  // normalized
    std::string error;   // the "Error #01" line of the request log line, or none
};

TEST(Recovery, ReportAnswerAndLogLine) {
    const std::string lead = "\n\n\x1b[31m<date time> ";
    const std::string announce = "[Recovery] <log time> recovered from a failure in a request step:\n";
    // Credentials masked (cookies of other applications on this host too), a
    // value's C1 control, bidirectional override and stray byte escaped.
    auto head = [](const std::string& path) {
        return "GET " + path +
               " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic c2VjcmV0\r\nauthorization: token\r\n"
               "Cookie: session=s3cr3t; other=app\r\nCOOKIE: x=1\r\n"
               "X-Other: shown\tas \"sent\" \u009b2J\u202e\xff\r\n\r\n";
    };
    auto masked = [](const std::string& path) {
        return "GET " + path +
               " HTTP/1.1\r\nHost: x\r\nAuthorization: *\r\nauthorization: *\r\nCookie: *\r\nCOOKIE: *\r\n"
               "X-Other: shown\\x09as \"sent\" \\u009b2J\\u202e\\xff\r\n\r\n";
    };
    const std::vector<RecoveryCase> cases = {
        {"debug shows the head", http::Mode::Debug, "/fails", true,
         lead + announce + masked("/fails") + "step failed\n<trace>\n\x1b[0m\n", ""},
        {"release leaves it out", http::Mode::Release, "/fails", true,
         lead + announce + "step failed\n<trace>\n\x1b[0m\n", ""},
        {"test leaves it out", http::Mode::Test, "/fails", true, lead + announce + "step failed\n<trace>\n\x1b[0m\n",
         ""},
        {"broken-pipe text of no system error", http::Mode::Release, "/looks-broken", true,
         lead + announce + "broken pipe, said the step\n<trace>\n\x1b[0m\n", ""},
        {"broken pipe", http::Mode::Release, "/broken-pipe", false,
         lead + "write: Broken pipe\n" + masked("/broken-pipe") + "\x1b[0m\n", "write: Broken pipe"},
        {"connection reset", http::Mode::Debug, "/reset", false,
         lead + "read: Connection reset by peer\n" + masked("/reset") + "\x1b[0m\n", "read: Connection reset by peer"},
        {"failure on the card thread", http::Mode::Release, "/getnfcid", true,
         lead + announce + "card step failed\n<trace>\n\x1b[0m\n", ""},
    };
    TestApp app;
    TestServer server(failingEngine(app));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::setMode(c.mode);
        std::string report, console;
        Response res;
        bool closedWithoutAnswer = false;
        {
            CapturedFd out(STDOUT_FILENO);
            CapturedFd err(STDERR_FILENO);
            Client client(server.port());
            if (c.answered) {
                res = client.request(head(c.path));
            } else {
                client.send(head(c.path));
                closedWithoutAnswer = client.closedByPeer();
            }
            // The log line comes last, once the rest of the chain has finished.
            out.waitFor(c.path + "\"\n" + (c.error.empty() ? "" : "Error #01: " + c.error + "\n"));
            out.restore();
            err.restore();
            report = err.text();
            console = out.text();
        }
        EXPECT_EQ(normalized(report), c.report);
        if (c.answered) {
            EXPECT_EQ(res.result_int(), 500u);
            EXPECT_EQ(res.body(), "");
        } else {
            EXPECT_TRUE(closedWithoutAnswer);
        }
        // (The status may sit between colour sequences when the tests run on a terminal.)
        EXPECT_NE(console.find(std::string(c.answered ? " 500 " : " 200 ")), std::string::npos) << console;
        const std::string errorLines = c.error.empty() ? "" : "Error #01: " + c.error + "\n";
        EXPECT_TRUE(console.ends_with(c.path + "\"\n" + errorLines)) << console;
    }
    http::setMode(http::Mode::Debug);
}

}  // namespace
