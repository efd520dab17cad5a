// Who may use the reader, end to end: the real binary with its access settings
// from the environment (allowed origins, allowed hosts, the listen address), a
// private pcscd with the virtual tag, real sockets. Whether a request reached
// the card is read from the tag itself (its exchanges, and for a write the URI
// it holds afterwards) and from the service's console (the card trace, the
// echo line, the request log line with its error line).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>

#include "rig/rig.hpp"

namespace {

using namespace rig;
using Env = std::map<std::string, std::string>;

// A TEST-NET address put on the loopback device of the test's private network
// namespace: an address of "the machine" that is not a loopback one.
const std::string kOtherAddress = "192.0.2.1";

void addOtherAddress() {
    static bool added = false;
    if (added) return;
    Process::Options options;
    options.argv = {"ip", "addr", "add", kOtherAddress + "/32", "dev", "lo"};
    Process ip(options);
    auto status = ip.wait(10000ms);
    if (!status || *status != 0)
        throw std::runtime_error("ip addr add " + kOtherAddress + "/32 dev lo failed: " + ip.stderrText());
    added = true;
}

// One connection attempt: 0 when it was accepted, else the errno.
int connectOnce(const std::string& ip, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return EINVAL;
    int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result = fd < 0 ? errno : (::connect(fd, res->ai_addr, res->ai_addrlen) == 0 ? 0 : errno);
    if (fd >= 0) ::close(fd);
    ::freeaddrinfo(res);
    return result;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// ---- requests under each setting ------------------------------------------------

enum class Setting { Default, Origins, Loopback, OriginsAndHosts };

Env envOf(Setting setting) {
    switch (setting) {
        case Setting::Default: return {};
        case Setting::Origins: return {{"NFC_BRIDGE_ALLOWED_ORIGINS", "https://app.example"}};
        case Setting::Loopback: return {{"NFC_BRIDGE_LISTEN", "localhost:8088"}};
        case Setting::OriginsAndHosts:
            return {{"NFC_BRIDGE_ALLOWED_ORIGINS", "https://app.example, null"},
                    {"NFC_BRIDGE_ALLOWED_HOSTS", "pc.example"}};
    }
    return {};
}

struct Row {
    const char* name;
    Setting setting;
    std::string method;
    std::string path;
    std::string origin;               // "" = none
    std::string fetchSite;            // "" = none
    std::optional<std::string> host;  // nullopt = no Host header
    int status;
    std::string allowOrigin;   // "" = no Access-Control-Allow-Origin
    bool card;                 // the card was used (for a write: the text landed on the tag)
    std::string refusal = "";  // the error of a 403: reply object and log error line
};

const std::string kLocal = "127.0.0.1:8088";
const std::string kEvil = "https://evil.example";
const std::string kApp = "https://app.example";

const Row kRows[] = {
    {"default: a write from another site", Setting::Default, "POST", "/writenfc", kEvil, "cross-site", kLocal, 200, "*",
     true},
    {"default: any host", Setting::Default, "GET", "/getnfcid", "", "", "rebind.example:8088", 200, "", true},
    {"default: a preflight", Setting::Default, "OPTIONS", "/writenfc", kEvil, "cross-site", kLocal, 204, "*", false},

    {"listed origin writes", Setting::Origins, "POST", "/writenfc", kApp, "cross-site", kLocal, 200, kApp, true},
    {"origin not listed cannot write", Setting::Origins, "POST", "/writenfc", kEvil, "cross-site", kLocal, 403, "",
     false, "origin not allowed: " + kEvil},
    {"origin not listed cannot read", Setting::Origins, "GET", "/getnfcid", kEvil, "cross-site", kLocal, 403, "", false,
     "origin not allowed: " + kEvil},
    {"a program without Origin writes", Setting::Origins, "POST", "/writenfc", "", "", kLocal, 200, "", true},
    {"typed into the address bar", Setting::Origins, "GET", "/getnfcid", "", "none", "localhost:8088", 200, "", true},
    {"an image of another site", Setting::Origins, "GET", "/getnfcid", "", "cross-site", kLocal, 403, "", false,
     "origin not allowed: null"},
    {"preflight of a listed origin", Setting::Origins, "OPTIONS", "/writenfc", kApp, "cross-site", kLocal, 204, kApp,
     false},
    {"preflight of an origin not listed", Setting::Origins, "OPTIONS", "/writenfc", kEvil, "cross-site", kLocal, 403,
     "", false},
    {"rebinding page", Setting::Origins, "POST", "/writenfc", "http://rebind.example:8088", "same-origin",
     "rebind.example:8088", 403, "", false, "host not allowed: rebind.example"},
    {"other paths as before", Setting::Origins, "GET", "/nothing", kEvil, "cross-site", kLocal, 404, "", false},

    {"loopback listener: another site still writes", Setting::Loopback, "POST", "/writenfc", kEvil, "cross-site",
     "localhost:8088", 200, "*", true},
    {"loopback listener: rebinding page", Setting::Loopback, "POST", "/writenfc", "http://rebind.example:8088",
     "same-origin", "rebind.example:8088", 403, "", false, "host not allowed: rebind.example"},
    {"loopback listener: no Host", Setting::Loopback, "GET", "/getnfcid", "", "", std::nullopt, 403, "", false,
     "host not allowed: "},
    {"loopback listener: IPv6 host", Setting::Loopback, "GET", "/getnfcid", "", "", "[::1]:8088", 200, "", true},

    {"allowed host", Setting::OriginsAndHosts, "POST", "/writenfc", kApp, "cross-site", "pc.example:8088", 200, kApp,
     true},
    {"host not allowed", Setting::OriginsAndHosts, "POST", "/writenfc", kApp, "cross-site", "other.example:8088", 403,
     kApp, false, "host not allowed: other.example"},
    {"null listed", Setting::OriginsAndHosts, "GET", "/getnfcid", "null", "cross-site", kLocal, 200, "null", true},
};

std::string requestOf(const Row& row, const std::string& body) {
    std::string request = row.method + " " + row.path + " HTTP/1.1\r\n";
    if (row.host) request += "Host: " + *row.host + "\r\n";
    if (!row.origin.empty()) request += "Origin: " + row.origin + "\r\n";
    if (!row.fetchSite.empty()) request += "Sec-Fetch-Site: " + row.fetchSite + "\r\n";
    if (row.method == "OPTIONS") request += "Access-Control-Request-Method: POST\r\n";
    if (row.method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n";
    return request + "\r\n" + body;
}

TEST(Access, RequestsUnderEachSetting) {
    Rig r;
    int n = 0;
    for (Setting setting : {Setting::Default, Setting::Origins, Setting::Loopback, Setting::OriginsAndHosts}) {
        auto& service = r.startService({}, envOf(setting));
        for (const Row& row : kRows) {
            if (row.setting != setting) continue;
            SCOPED_TRACE(row.name);
            const std::string text = "example.com/row-" + std::to_string(++n);
            const std::string body = row.method == "POST" ? "data=" + percentEncode(text) : "";
            const auto before = r.tag().ndefUri();
            const std::size_t exchanges = r.tag().apduCount();
            const std::size_t consoleStart = service.stdoutText().size();
            const std::size_t logLines = count(service.stdoutText(), "[nfc-bridge] ");

            HttpClient http;
            http.sendRaw(requestOf(row, body));
            HttpResponse res = http.readResponse();
            ASSERT_TRUE(waitUntil([&] { return count(service.stdoutText(), "[nfc-bridge] ") > logLines; }, 5000ms))
                << r.diagnostics();
            const std::string console = service.stdoutText().substr(consoleStart);

            EXPECT_EQ(res.status, row.status) << res.raw;
            EXPECT_EQ(res.header("Access-Control-Allow-Origin").value_or(""), row.allowOrigin);
            const bool echoed = !row.allowOrigin.empty() && row.allowOrigin != "*";
            EXPECT_EQ(res.header("Vary").value_or(""), echoed ? "Origin" : "");
            EXPECT_EQ(r.tag().apduCount() > exchanges, row.card) << console;
            EXPECT_EQ(console.find("Found 2 readers") != std::string::npos, row.card) << console;
            if (row.method == "POST") {
                EXPECT_EQ(r.tag().ndefUri(), row.card ? std::optional<std::string>("https://" + text) : before);
                EXPECT_EQ(console.find("data " + text + "\n") != std::string::npos, row.status == 200) << console;
            }
            if (row.status == 403) {
                EXPECT_NE(console.find("| 403 |"), std::string::npos) << console;
                if (row.method == "OPTIONS") {
                    EXPECT_EQ(res.body, "");
                    for (const auto& [name, value] : res.headers)
                        EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
                    EXPECT_NE(console.find("\nError #01: origin not allowed: " + row.origin + "\n"), std::string::npos)
                        << console;
                } else {
                    EXPECT_EQ(res.body, R"({"code":403,"error":")" + row.refusal + R"("})");
                    EXPECT_NE(console.find("\nError #01: " + row.refusal + "\n"), std::string::npos) << console;
                }
            }
        }
        r.stopService();
    }
}

TEST(Access, DebugNoticeNamesWhoMayUseTheReader) {
    RigOptions options;
    options.readers = false;
    options.cardPresent = false;
    Rig r(options);
    struct Case {
        Env env;
        std::string notice;
    };
    const Case cases[] = {
        {{{"NFC_BRIDGE_MODE", "debug"}},
         "[nfc-bridge-debug] [WARNING] Every origin is allowed; every host is allowed. Any web page open in a browser "
         "here may use the reader: set NFC_BRIDGE_ALLOWED_ORIGINS to the origins of your pages.\n\n"},
        {{{"NFC_BRIDGE_LISTEN", "localhost:8088"}},
         "[nfc-bridge-debug] [WARNING] Every origin is allowed; allowed hosts: localhost, 127.0.0.1, [::1]. Any web "
         "page open in a browser here may use the reader: set NFC_BRIDGE_ALLOWED_ORIGINS to the origins of your "
         "pages.\n\n"},
        {{{"NFC_BRIDGE_ALLOWED_ORIGINS", "https://App.example/,null"}, {"NFC_BRIDGE_ALLOWED_HOSTS", "PC.example"}},
         "[nfc-bridge-debug] Allowed origins: https://app.example, null; allowed hosts: localhost, 127.0.0.1, "
         "[::1], pc.example.\n"},
    };
    for (const Case& c : cases) {
        auto& service = r.startService({}, c.env);
        ASSERT_TRUE(service.waitForOutput("Listening and serving HTTP on", 5000ms));
        const std::string out = service.stdoutText();
        EXPECT_NE(out.find(c.notice), std::string::npos) << out;
        // The checks are a part of the cross-origin step, not steps of their own.
        EXPECT_NE(out.find("main.getNfcCidHandler (4 handlers)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("main.writeNfcHandler (4 handlers)\n"), std::string::npos) << out;
        r.stopService();
    }
}

// ---- bad values -----------------------------------------------------------------

TEST(Access, BadValuesEndStartUpWithTheReport) {
    struct Case {
        std::string variable;
        std::string value;
        std::string report;  // the start of the report, which is one line
    };
    const Case cases[] = {
        {"NFC_BRIDGE_LISTEN", "pc.example:8088",
         "NFC_BRIDGE_LISTEN is set to \"pc.example:8088\", which is not a listen address: set it to "
         "\"localhost:PORT\" (127.0.0.1 and ::1), \":PORT\" (every interface) or \"ADDRESS:PORT\" with an IPv4 address "
         "or an IPv6 address in brackets, such as \"127.0.0.1:8088\" or \"[::1]:8088\"; PORT from 1 to 65535 (unset "
         "or empty means \":8088\")\n"},
        {"NFC_BRIDGE_LISTEN", "8088", "NFC_BRIDGE_LISTEN is set to \"8088\", which is not a listen address"},
        {"NFC_BRIDGE_LISTEN", "::1:8088", "NFC_BRIDGE_LISTEN is set to \"::1:8088\", which is not a listen address"},
        {"NFC_BRIDGE_ALLOWED_ORIGINS", "*",
         "NFC_BRIDGE_ALLOWED_ORIGINS is set to \"*\", which is not a list of origins: \"*\" is not "
         "\"scheme://host[:port]\" or \"null\"; list origins such as \"https://app.example\" or "
         "\"http://localhost:3000\", separated by commas, without a path, query or wildcard (unset or empty means "
         "every origin)\n"},
        {"NFC_BRIDGE_ALLOWED_ORIGINS", "https://app.example/index.html",
         "NFC_BRIDGE_ALLOWED_ORIGINS is set to \"https://app.example/index.html\", which is not a list of origins: "
         "\"https://app.example/index.html\" is not"},
        {"NFC_BRIDGE_ALLOWED_ORIGINS", "app.example",
         "NFC_BRIDGE_ALLOWED_ORIGINS is set to \"app.example\", which is not a list of origins"},
        {"NFC_BRIDGE_ALLOWED_HOSTS", "pc.example:8088",
         "NFC_BRIDGE_ALLOWED_HOSTS is set to \"pc.example:8088\", which is not a list of hosts: \"pc.example:8088\" "
         "is not a host name or an IP address; list hosts such as \"pc.example\", \"192.168.1.20\" or "
         "\"[fd00::20]\", separated by commas, without a port or wildcard (unset or empty means localhost, "
         "127.0.0.1 and [::1] only)\n"},
        {"NFC_BRIDGE_ALLOWED_HOSTS", "*.example",
         "NFC_BRIDGE_ALLOWED_HOSTS is set to \"*.example\", which is not a list of hosts"},
        {"NFC_BRIDGE_CARD_TIMEOUT", "0",
         "NFC_BRIDGE_CARD_TIMEOUT is set to \"0\", which is not a card timeout: set it to a whole number of seconds "
         "from 1 to 600 (unset or empty means 10)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        Process::Options options;
        options.argv = {paths::nfcBridge()};
        options.env[c.variable] = c.value;
        Process service(options);
        auto status = service.wait(10000ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 2);
        const std::string err = service.stderrText();
        EXPECT_TRUE(err.starts_with(c.report)) << err;
        // The report alone: a call-stack trace after it would read as a crash
        // (the mode's report keeps one, see console_test.cpp).
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(service.stdoutText(), "");
        EXPECT_FALSE(tcpPortListening(kServicePort));
    }
}

// ---- the listen address ---------------------------------------------------------

TEST(Listen, EachAddressAnswersWhereItSaysAndNowhereElse) {
    addOtherAddress();
    RigOptions options;
    options.readers = false;
    options.cardPresent = false;
    Rig r(options);
    struct Case {
        std::string value;
        std::string shown;
        std::vector<std::string> answering;
        std::vector<std::string> refusing;
    };
    const Case cases[] = {
        {"", ":8088", {"127.0.0.1", "::1", kOtherAddress}, {}},
        {":8088", ":8088", {"127.0.0.1", "::1", kOtherAddress}, {}},
        {"localhost:8088", "127.0.0.1:8088 and [::1]:8088", {"127.0.0.1", "::1"}, {kOtherAddress}},
        {"127.0.0.1:8088", "127.0.0.1:8088", {"127.0.0.1"}, {"::1", kOtherAddress}},
        {"[::1]:8088", "[::1]:8088", {"::1"}, {"127.0.0.1", kOtherAddress}},
        {kOtherAddress + ":8088", kOtherAddress + ":8088", {kOtherAddress}, {"127.0.0.1", "::1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("NFC_BRIDGE_LISTEN=" + c.value);
        auto& service = r.startService({}, {{"NFC_BRIDGE_LISTEN", c.value}});
        EXPECT_TRUE(service.waitForOutput("[nfc-bridge-debug] Listening and serving HTTP on " + c.shown + "\n", 5000ms))
            << service.stdoutText();
        for (const auto& ip : c.answering) {
            HttpClient http(kServicePort, ip);
            EXPECT_EQ(http.get("/nothing").status, 404) << ip;
        }
        for (const auto& ip : c.refusing) EXPECT_EQ(connectOnce(ip, kServicePort), ECONNREFUSED) << ip;
        r.stopService();
    }
}

// IPv6 turned off on the loopback device for as long as it lives.
class Ipv6Off {
public:
    Ipv6Off() { set("1"); }
    ~Ipv6Off() { set("0"); }

private:
    static void set(const char* value) { writeFile("/proc/sys/net/ipv6/conf/lo/disable_ipv6", value); }
};

TEST(Listen, LocalhostWithoutIpv6ListensOnIpv4Alone) {
    RigOptions options;
    options.readers = false;
    options.cardPresent = false;
    Rig r(options);
    Ipv6Off off;
    ASSERT_EQ(readFile("/proc/net/if_inet6").find("00000000000000000000000000000001"), std::string::npos)
        << "::1 is still there";
    auto& service = r.startService({}, {{"NFC_BRIDGE_LISTEN", "localhost:8088"}});
    EXPECT_TRUE(service.waitForOutput("[nfc-bridge-debug] Listening and serving HTTP on 127.0.0.1:8088\n", 5000ms))
        << service.stdoutText();
    HttpClient http;
    EXPECT_EQ(http.get("/nothing").status, 404);
    EXPECT_TRUE(service.running());
    EXPECT_EQ(service.stderrText(), "");
}

TEST(Listen, OneLoopbackAddressTakenFailsTheListen) {
    // A socket of the test on 127.0.0.1:8088 alone: that is no missing address,
    // so the service does not settle for ::1.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kServicePort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(holder, 1), 0);

    Process::Options options;
    options.argv = {paths::nfcBridge()};
    options.env = {{"NFC_BRIDGE_LISTEN", "localhost:8088"}, {"NFC_BRIDGE_MODE", "debug"}};
    Process service(options);
    auto status = service.wait(10000ms);
    ::close(holder);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string out = service.stdoutText();
    EXPECT_TRUE(out.ends_with("[nfc-bridge-debug] Listening and serving HTTP on localhost:8088\n")) << out;
    const std::string error = "listen tcp 127.0.0.1:8088: bind: address already in use\n";
    const std::string err = service.stderrText();
    EXPECT_TRUE(err.starts_with("[nfc-bridge-debug] [ERROR] " + error)) << err;
    EXPECT_TRUE(err.ends_with(" " + error)) << err;
    EXPECT_EQ(connectOnce("::1", kServicePort), ECONNREFUSED);
}

}  // namespace
