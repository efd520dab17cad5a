// Console output of the HTTP layer, end to end: the service binary's standard output
// and standard error for start-up, requests, listen and accept failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kNotices =
    "[nfc-bridge-debug] [WARNING] The engine was created with the request logger and the recovery middleware "
    "already attached.\n"
    "\n"
    "[nfc-bridge-debug] [WARNING] Running in \"debug\" mode. In production, switch to \"release\" mode by starting "
    "the service with NFC_BRIDGE_MODE=release in its environment.\n"
    "\n"
    "[nfc-bridge-debug] [WARNING] Every origin is allowed; every host is allowed. Any web page open in a browser "
    "here may use the reader: set NFC_BRIDGE_ALLOWED_ORIGINS to the origins of your pages.\n"
    "\n"
    "[nfc-bridge-debug] GET    /getnfcid                 --> main.getNfcCidHandler (4 handlers)\n"
    "[nfc-bridge-debug] POST   /writenfc                 --> main.writeNfcHandler (4 handlers)\n"
    "[nfc-bridge-debug] GET    /readnfc                  --> main.readNfcHandler (4 handlers)\n"
    "[nfc-bridge-debug] GET    /events                   --> main.eventsHandler (4 handlers)\n"
    "[nfc-bridge-debug] GET    /status                   --> main.statusHandler (4 handlers)\n"
    "[nfc-bridge-debug] GET    /ndef                     --> main.getNdefHandler (4 handlers)\n"
    "[nfc-bridge-debug] POST   /ndef                     --> main.postNdefHandler (4 handlers)\n"
    "[nfc-bridge-debug] POST   /ndef/readonly            --> main.postReadOnlyHandler (4 handlers)\n"
    "[nfc-bridge-debug] Listening and serving HTTP on :8088\n";

const std::string kOtherOrigin = "http://example.com";

// The service with the mode variable set to `mode`, or unset when there is none.
Process::Options serviceOptions(std::optional<std::string> mode) {
    Process::Options o;
    o.argv = {paths::nfcBridge()};
    if (mode)
        o.env["NFC_BRIDGE_MODE"] = *mode;
    else
        o.unsetEnv.push_back("NFC_BRIDGE_MODE");
    return o;
}

void waitListening(Process& service) {
    bool up = waitUntil([&] { return !service.running() || tcpPortListening(kServicePort); }, 10000ms);
    if (!up || !service.running())
        throw std::runtime_error("the service does not listen:\n" + service.stdoutText() + service.stderrText());
}

std::size_t displayWidth(std::string_view s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Request log lines with their time and latency replaced by "<time>" and "<latency>",
// once both have been checked: the time as year/month/day - hour:minute:second, the
// latency a compact duration right-aligned in 13 columns. Other lines stay as they are.
std::string normalized(const std::string& console) {
    static const std::regex logLine(
        "^(\\[nfc-bridge\\] )\\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d( \\|.*?\\| )( "
        "*)(\\d+(?:\\.\\d+)?(?:ns|\xC2\xB5s|ms|s))( \\| .*)$");
    std::istringstream in(console);
    std::string out, line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, logLine) && m[3].length() + displayWidth(m[4].str()) == 13)
            line = m[1].str() + "<time>" + m[2].str() + "<latency>" + m[5].str();
        out += line + "\n";
    }
    return out;
}

// "YYYY/MM/DD HH:MM:SS " at the start of each line replaced by "<date time> ".
std::string stampsNormalized(const std::string& text) {
    static const std::regex stamp(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    return std::regex_replace(text, stamp, "$1<date time> ");
}

std::string logLine(int status, const std::string& client, const std::string& method, const std::string& path) {
    char fields[128];
    std::snprintf(fields, sizeof fields, "| %3d | <latency> | %15s | %-7s  ", status, client.c_str(), method.c_str());
    return "[nfc-bridge] <time> " + std::string(fields) + "\"" + path + "\"\n";
}

struct ModeCase {
    std::optional<std::string> mode;
    bool debug;
};

TEST(Console, NoticesAndRequestLogLinesInEachMode) {
    RigOptions options;
    options.readers = false;  // the identifier route fails at once and prints no card trace
    options.cardPresent = false;
    Rig r(options);
    const ModeCase cases[] = {{std::nullopt, true}, {"", true}, {"debug", true}, {"release", false}, {"test", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? "NFC_BRIDGE_MODE=\"" + *c.mode + "\"" : "NFC_BRIDGE_MODE unset");
        Process service(serviceOptions(c.mode));
        waitListening(service);

        // One connection, so that the lines come in the order of the requests.
        HttpClient http;
        EXPECT_EQ(http.get("/getnfcid", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "203.0.113.8"}}).status,
                  200);
        EXPECT_EQ(http.get("/getnfcid?a=1").status, 200);
        EXPECT_EQ(http.get("/nothing").status, 404);
        EXPECT_EQ(http.get("/say%22hi%22%0A").status, 404);
        EXPECT_EQ(http.request("OPTIONS", "/getnfcid", {{"Origin", kOtherOrigin}}).status, 204);
        EXPECT_EQ(http.get("/getnfcid/").status, 301);
        EXPECT_EQ(http.request("POST", "/writenfc/?x=1").status, 307);
        EXPECT_EQ(http.request("OPTIONS", "*", {{"Origin", kOtherOrigin}}).status, 200);
        // The server's own answers to what is not a request it can serve.
        HttpClient bad;
        bad.sendRaw("HELLO\r\n\r\n");
        EXPECT_EQ(bad.readResponse().status, 400);
        HttpClient big;
        big.sendRaw("GET /getnfcid HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
        EXPECT_EQ(big.readResponse().status, 431);
        // Last, from the IPv6 loopback.
        HttpClient six(kServicePort, "::1");
        EXPECT_EQ(six.get("/end").status, 404);
        ASSERT_TRUE(service.waitForOutput("\"/end\"\n", 5000ms)) << service.stdoutText();

        std::string expected = c.debug ? kNotices : "";
        expected += logLine(200, "127.0.0.1", "GET", "/getnfcid");
        expected += logLine(200, "127.0.0.1", "GET", "/getnfcid?a=1");
        expected += logLine(404, "127.0.0.1", "GET", "/nothing");
        expected += logLine(404, "127.0.0.1", "GET", "/say\\\"hi\\\"\\n");
        expected += logLine(204, "127.0.0.1", "OPTIONS", "/getnfcid");
        if (c.debug) expected += "[nfc-bridge-debug] redirecting request 301: /getnfcid --> /getnfcid\n";
        if (c.debug) expected += "[nfc-bridge-debug] redirecting request 307: /writenfc --> /writenfc?x=1\n";
        expected += logLine(404, "::1", "GET", "/end");
        EXPECT_EQ(normalized(service.stdoutText()), expected);
        EXPECT_EQ(service.stderrText(), "");
    }
}

// Outside text in each console line that carries it unquoted: a C1 control (CSI,
// U+009B), a right-to-left override (U+202E) and a stray byte are escaped, the
// rest of the line reads as sent.
TEST(Console, OutsideTextShowsItsControlsEscapedInEachLine) {
    Rig r;
    auto& service = r.startService({}, {{"NFC_BRIDGE_ALLOWED_ORIGINS", "http://pages.test"}});
    const std::string hostile = "a\u009b2J\u202eb";
    const std::string shown = "a\\u009b2J\\u202eb";
    struct Row {
        const char* name;
        std::string request;
        int status;
        std::string line;  // as the console shows it, line end included
    };
    const Row rows[] = {
        {"echo line",
         "POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: 27\r\n\r\ndata=a%C2%9B2J%E2%80%AEb%FF",
         200, "data " + shown + "\\xff\n"},
        {"origin error line",
         "GET /getnfcid HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nOrigin: http://" + hostile + ".test\r\n\r\n", 403,
         "Error #01: origin not allowed: http://" + shown + ".test\n"},
        {"host error line", "GET /getnfcid HTTP/1.1\r\nHost: " + hostile + "\xff\r\n\r\n", 403,
         "Error #01: host not allowed: " + shown + "\\xff\n"},
        {"redirect notice", "GET /getnfcid/?q=" + hostile + " HTTP/1.1\r\nHost: 127.0.0.1:8088\r\n\r\n", 301,
         "[nfc-bridge-debug] redirecting request 301: /getnfcid --> /getnfcid?q=" + shown + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpClient http;
        EXPECT_EQ(http.exchange(row.request).status, row.status);
        EXPECT_TRUE(service.waitForOutput(row.line, 5000ms)) << service.stdoutText();
    }
    EXPECT_EQ(r.tag().ndefUri(), "https://" + hostile + "\xff");
    // Nothing of the hostile text reaches the console raw.
    EXPECT_EQ(service.stdoutText().find("\xc2\x9b"), std::string::npos) << service.stdoutText();
    EXPECT_EQ(service.stdoutText().find("\xe2\x80\xae"), std::string::npos) << service.stdoutText();
}

// A pseudo-terminal whose slave end the service gets as its standard output.
class Pty {
public:
    Pty() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);  // bytes pass unchanged (no CR before each LF)
        ::tcsetattr(slave_, TCSANOW, &raw);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        ::close(master_);
        ::close(slave_);
    }
    std::string slavePath() const { return ::ttyname(slave_); }

    // Reads what the service wrote until it holds `needle` or the timeout passes.
    bool readUntil(const std::string& needle, Millis timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (text_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            text_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& text() const { return text_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string text_;
};

struct TermCase {
    std::optional<std::string> term;
    bool colors;
};

TEST(Console, ColoursOnlyOnATerminalThatIsNotDumb) {
    const std::string esc = "\x1b[";
    const TermCase cases[] = {{"xterm-256color", true}, {std::nullopt, true}, {"dumb", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term ? "TERM=" + *c.term : "TERM unset");
        Pty pty;
        Process::Options o = serviceOptions("release");
        o.stdoutPath = pty.slavePath();
        if (c.term)
            o.env["TERM"] = *c.term;
        else
            o.unsetEnv.push_back("TERM");
        Process service(o);
        waitListening(service);
        HttpClient http;
        EXPECT_EQ(http.get("/nothing").status, 404);
        EXPECT_EQ(http.request("OPTIONS", "/getnfcid", {{"Origin", kOtherOrigin}}).status, 204);
        ASSERT_TRUE(pty.readUntil("\"/getnfcid\"\n", 5000ms)) << pty.text();
        std::string expected;
        if (c.colors) {
            expected =
                "[nfc-bridge] <time> |\x1b[90;43m 404 \x1b[0m| <latency> |       127.0.0.1 |\x1b[97;44m GET     "
                "\x1b[0m \"/nothing\"\n"
                "[nfc-bridge] <time> |\x1b[97;42m 204 \x1b[0m| <latency> |       127.0.0.1 |\x1b[90;47m OPTIONS "
                "\x1b[0m \"/getnfcid\"\n";
        } else {
            expected = logLine(404, "127.0.0.1", "GET", "/nothing") + logLine(204, "127.0.0.1", "OPTIONS", "/getnfcid");
        }
        EXPECT_EQ(normalized(pty.text()), expected);
    }
}

TEST(Console, BadModeValueEndsStartUp) {
    for (std::string value : {"production", "Debug", "release "}) {
        SCOPED_TRACE(value);
        Process service(serviceOptions(value));
        auto status = service.wait(10000ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 2);
        const std::string err = service.stderrText();
        const std::string report = "NFC_BRIDGE_MODE is set to \"" + value +
                                   "\", which is not a mode: set it to \"debug\", \"release\" or \"test\""
                                   " (unset or empty means \"debug\")\n\t";
        EXPECT_TRUE(err.starts_with(report)) << err;  // a call-stack trace follows
        EXPECT_TRUE(err.ends_with("\n")) << err;
        EXPECT_EQ(service.stdoutText(), "");
        EXPECT_FALSE(tcpPortListening(kServicePort));
    }
}

// A socket of the test that holds port 8088.
int takePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;  // connections of earlier tests may linger on the port
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kServicePort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)
        throw std::runtime_error("cannot take port 8088");
    return fd;
}

struct ExitCase {
    std::string mode;
    std::string out;
    std::string err;
};

TEST(Console, PortTakenEndsWithTheErrorLines) {
    const std::string error = "listen tcp :8088: bind: address already in use\n";
    const ExitCase cases[] = {
        {"debug", kNotices, "[nfc-bridge-debug] [ERROR] " + error + "<date time> " + error},
        {"release", "", "<date time> " + error},
        {"test", "", "<date time> " + error},
    };
    int holder = takePort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Process service(serviceOptions(c.mode));
        auto status = service.wait(10000ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(service.stdoutText(), c.out);
        EXPECT_EQ(stampsNormalized(service.stderrText()), c.err);
    }
    ::close(holder);
}

std::vector<int> openDescriptors(pid_t pid) {
    std::vector<int> fds;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') fds.push_back(std::stoi(e->d_name));
        ::closedir(d);
    }
    return fds;
}

// The delays of the accept-error lines on standard error, in order; every line is
// checked to be one.
std::vector<std::string> acceptRetryDelays(const std::string& err) {
    static const std::regex line(
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: accept tcp \[::\]:8088: accept: too many open files; retrying in (\S+))");
    std::vector<std::string> delays;
    std::istringstream in(err);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) {
            ADD_FAILURE() << "not an accept-error line: " << l;
            continue;
        }
        delays.push_back(m[1]);
    }
    return delays;
}

// Opens connections until the service has no descriptor left, then one more that
// waits in the backlog with a request; returns the first ones (answered).
std::vector<std::unique_ptr<HttpClient>> exhaust(std::size_t answered, HttpClient& pending) {
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (std::size_t i = 0; i < answered; ++i) {
        clients.push_back(std::make_unique<HttpClient>());
        EXPECT_EQ(clients.back()->get("/nothing").status, 404);
    }
    pending.sendRaw(pending.buildRequest("GET", "/pending", {}, {}));
    return clients;
}

TEST(Console, AcceptFailuresAreRetriedUntilDescriptorsAreFree) {
    Process service(serviceOptions("release"));
    waitListening(service);

    // Room for exactly `free` more descriptors.
    std::vector<int> fds = openDescriptors(service.pid());
    const int limit = *std::max_element(fds.begin(), fds.end()) + 3;
    const std::size_t free = static_cast<std::size_t>(limit) - fds.size();
    rlimit old{};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit low{static_cast<rlim_t>(limit), old.rlim_max};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    auto retriesAtOneSecond = [&] {
        auto d = acceptRetryDelays(service.stderrText());
        return std::count(d.begin(), d.end(), "1s");
    };
    {
        HttpClient pending;
        auto clients = exhaust(free, pending);
        // Watched until the delay has stopped growing.
        ASSERT_TRUE(waitUntil([&] { return retriesAtOneSecond() >= 2; }, 20000ms)) << service.stderrText();
        clients.clear();  // descriptors free again: the waiting connection is taken and answered
        HttpResponse res = pending.readResponse(10000ms);
        EXPECT_EQ(res.status, 404);

        std::vector<std::string> delays = acceptRetryDelays(service.stderrText());
        const std::vector<std::string> growing = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms"};
        ASSERT_GT(delays.size(), growing.size());
        EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + growing.size()), growing);
        EXPECT_EQ(std::count(delays.begin() + growing.size(), delays.end(), "1s"),
                  static_cast<long>(delays.size() - growing.size()));
    }

    // After a connection was taken, the delay starts again from 5 ms.
    ASSERT_TRUE(waitUntil([&] { return openDescriptors(service.pid()).size() == fds.size(); }, 5000ms));
    const std::size_t before = acceptRetryDelays(service.stderrText()).size();
    {
        HttpClient pending;
        auto clients = exhaust(free, pending);
        ASSERT_TRUE(waitUntil([&] { return acceptRetryDelays(service.stderrText()).size() > before; }, 10000ms));
        EXPECT_EQ(acceptRetryDelays(service.stderrText())[before], "5ms");
        clients.clear();
        EXPECT_EQ(pending.readResponse(10000ms).status, 404);
    }
    EXPECT_TRUE(service.running());
}

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_getfd
#define SYS_pidfd_getfd 438
#endif

// Shuts the service's listening socket down from outside (through a duplicate of its
// descriptor): accepting then fails for good, with EINVAL.
void shutDownListener(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
    bool done = false;
    for (int fd : openDescriptors(pid)) {
        int dup = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        if (dup < 0) continue;
        int listening = 0;
        socklen_t len = sizeof listening;
        if (::getsockopt(dup, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
            ::shutdown(dup, SHUT_RDWR);
            done = true;
        }
        ::close(dup);
    }
    ::close(pidfd);
    if (!done) throw std::runtime_error("no listening socket found");
}

TEST(Console, LastingAcceptFailureEndsServingLikeAFailedListen) {
    Process service(serviceOptions("debug"));
    waitListening(service);
    shutDownListener(service.pid());
    auto status = service.wait(10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string error = "accept tcp [::]:8088: accept: invalid argument\n";
    EXPECT_EQ(stampsNormalized(service.stderrText()), "[nfc-bridge-debug] [ERROR] " + error + "<date time> " + error);
    EXPECT_EQ(service.stdoutText(), kNotices);
}

}  // namespace
