// Who may use the card routes: the access checks of the cross-origin step, over
// the application's engine and the scripted PC/SC service. Each row is a request
// under one of the access settings: its status, its CORS headers, its refusal
// text, and whether it reached the card.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "app/settings.hpp"
#include "test_server.hpp"

namespace {

using namespace testing_http;

// Picks the access settings a row runs under and serves as the key of the app and server maps in
// the test below. A new value needs a case in accessOf and a place in the list the test loops
// over.
enum class Setting { Default, Origins, Loopback, OriginsAndHosts };

// Starts from a default-constructed Access and changes only what the setting is about, so the
// Default rows exercise the defaults of the struct itself.
app::Access accessOf(Setting setting) {
    app::Access access;
    switch (setting) {
        case Setting::Default: break;
        case Setting::Origins:
            access.origins = {"https://app.example", "http://localhost:3000"};
            access.checkHost = true;
            break;
        // With no origins listed, another origin still gets "*"; only the Host header can cause a
        // refusal.
        case Setting::Loopback: access.checkHost = true; break;
        case Setting::OriginsAndHosts:
            // "null" is an ordinary list entry, matched against the literal header "Origin: null".
            // Without it, as under Origins, the same request is refused.
            access.origins = {"https://app.example", "null"};
            access.checkHost = true;
            // Entries carry no port, and IPv6 addresses keep their brackets. The rows expect
            // "PC.example:8088" and "[FD00:0::20]:8088" to match these two, so port, letter case
            // and the spelling of an IPv6 address are ignored. Loopback names stay allowed beside
            // the list.
            access.hosts = {"pc.example", "[fd00::20]"};
            break;
    }
    return access;
}

// Rows are filled by position, so a new field in the middle shifts the values of every row. Only
// refusal has a default and may be left out, which is why it comes last.
struct Row {
    const char* name;
    Setting setting;
    std::string method;
    std::string path;
    std::string origin;               // "" = no Origin header
    std::string fetchSite;            // "" = no Sec-Fetch-Site header
    // Sent as written, port included; the refusal text names the host without its port.
    std::optional<std::string> host;  // nullopt = no Host header
    unsigned status;
    std::string allowOrigin;   // "" = no Access-Control-Allow-Origin
    bool card;                 // a card operation ran
    // When empty, the body and its content type are not compared. Refused preflights leave it
    // empty, as their reply has no body.
    std::string refusal = "";  // the error text of a 403 reply object
};

// The port is only header text: the client connects to the port the TestServer reports, and rows
// without a port pass the host check too.
const std::string kLocal = "127.0.0.1:8088";

const Row kRows[] = {
    // Defaults: every origin and host, as before.
    {"default: another origin", Setting::Default, "GET", "/getnfcid", "https://evil.example", "cross-site", kLocal, 200,
     "*", true},
    {"default: a write from another origin", Setting::Default, "POST", "/writenfc", "https://evil.example", "", kLocal,
     200, "*", true},
    {"default: any host", Setting::Default, "GET", "/getnfcid", "", "", "rebind.example:8088", 200, "", true},
    {"default: cross-site without Origin", Setting::Default, "GET", "/getnfcid", "", "cross-site", kLocal, 200, "",
     true},

    // Origins listed.
    {"listed origin", Setting::Origins, "GET", "/getnfcid", "https://app.example", "cross-site", kLocal, 200,
     "https://app.example", true},
    {"listed origin writes", Setting::Origins, "POST", "/writenfc", "http://localhost:3000", "same-site",
     "localhost:8088", 200, "http://localhost:3000", true},
    {"listed origin in other letter case, default port", Setting::Origins, "GET", "/getnfcid",
     "HTTPS://App.Example:443", "", kLocal, 200, "HTTPS://App.Example:443", true},
    {"origin not listed", Setting::Origins, "GET", "/getnfcid", "https://evil.example", "cross-site", kLocal, 403, "",
     false, "origin not allowed: https://evil.example"},
    {"write from an origin not listed", Setting::Origins, "POST", "/writenfc", "https://evil.example", "cross-site",
     kLocal, 403, "", false, "origin not allowed: https://evil.example"},
    {"listed host, other port", Setting::Origins, "GET", "/getnfcid", "https://app.example:8443", "", kLocal, 403, "",
     false, "origin not allowed: https://app.example:8443"},
    {"null not listed", Setting::Origins, "GET", "/getnfcid", "null", "cross-site", kLocal, 403, "", false,
     "origin not allowed: null"},
    {"no Origin, no Fetch Metadata (a program)", Setting::Origins, "POST", "/writenfc", "", "", kLocal, 200, "", true},
    {"no Origin, typed by the user", Setting::Origins, "GET", "/getnfcid", "", "none", kLocal, 200, "", true},
    {"no Origin, same origin", Setting::Origins, "GET", "/getnfcid", "", "same-origin", kLocal, 200, "", true},
    {"no Origin, cross-site (an image)", Setting::Origins, "GET", "/getnfcid", "", "cross-site", kLocal, 403, "", false,
     "origin not allowed: null"},
    {"no Origin, same-site", Setting::Origins, "GET", "/getnfcid", "", "same-site", kLocal, 403, "", false,
     "origin not allowed: null"},
    {"other paths as before", Setting::Origins, "GET", "/nothing", "https://evil.example", "cross-site", kLocal, 404,
     "", false},
    {"other paths, listed origin", Setting::Origins, "GET", "/nothing", "https://app.example", "cross-site", kLocal,
     404, "https://app.example", false},
    {"preflight of a listed origin", Setting::Origins, "OPTIONS", "/writenfc", "https://app.example", "cross-site",
     kLocal, 204, "https://app.example", false},
    {"preflight of an origin not listed", Setting::Origins, "OPTIONS", "/writenfc", "https://evil.example",
     "cross-site", kLocal, 403, "", false},
    {"rebinding: same origin, foreign host", Setting::Origins, "GET", "/getnfcid", "http://rebind.example:8088",
     "same-origin", "rebind.example:8088", 403, "", false, "host not allowed: rebind.example"},
    {"listed origin through a host not allowed", Setting::Origins, "POST", "/writenfc", "https://app.example",
     "cross-site", "192.0.2.1:8088", 403, "https://app.example", false, "host not allowed: 192.0.2.1"},
    {"no Host", Setting::Origins, "GET", "/getnfcid", "", "", std::nullopt, 403, "", false, "host not allowed: "},

    // A loopback-only listener: the Host check alone.
    {"loopback: another origin", Setting::Loopback, "POST", "/writenfc", "https://evil.example", "cross-site",
     "localhost:8088", 200, "*", true},
    {"loopback: rebinding", Setting::Loopback, "GET", "/getnfcid", "http://rebind.example:8088", "same-origin",
     "rebind.example:8088", 403, "", false, "host not allowed: rebind.example"},
    {"loopback: rebinding, host in capitals", Setting::Loopback, "GET", "/getnfcid", "", "", "REBIND.example", 403, "",
     false, "host not allowed: REBIND.example"},
    {"loopback: a name that starts like a loopback one", Setting::Loopback, "GET", "/getnfcid", "", "",
     "127.0.0.1.rebind.example:8088", 403, "", false, "host not allowed: 127.0.0.1.rebind.example"},
    {"loopback: localhost in capitals", Setting::Loopback, "GET", "/getnfcid", "", "", "LocalHost:8088", 200, "", true},
    {"loopback: IPv6", Setting::Loopback, "GET", "/getnfcid", "", "", "[::1]:8088", 200, "", true},
    {"loopback: without port", Setting::Loopback, "GET", "/getnfcid", "", "", "127.0.0.1", 200, "", true},
    {"loopback: other paths as before", Setting::Loopback, "GET", "/nothing", "", "", "rebind.example", 404, "", false},

    // Origins and hosts listed.
    {"listed host", Setting::OriginsAndHosts, "POST", "/writenfc", "https://app.example", "cross-site",
     "PC.example:8088", 200, "https://app.example", true},
    {"listed IPv6 host", Setting::OriginsAndHosts, "GET", "/getnfcid", "https://app.example", "cross-site",
     "[FD00:0::20]:8088", 200, "https://app.example", true},
    {"loopback hosts stay allowed", Setting::OriginsAndHosts, "GET", "/getnfcid", "https://app.example", "cross-site",
     "localhost", 200, "https://app.example", true},
    {"host not listed", Setting::OriginsAndHosts, "GET", "/getnfcid", "https://app.example", "cross-site",
     "other.example:8088", 403, "https://app.example", false, "host not allowed: other.example"},
    {"null listed (a page opened as a file)", Setting::OriginsAndHosts, "GET", "/getnfcid", "null", "cross-site",
     kLocal, 200, "null", true},

    // GET /status: guarded like the card routes (PC/SC asked for the reader list
    // counts as reaching the card), but a refused page may read the refusal.
    {"status: default", Setting::Default, "GET", "/status", "https://evil.example", "cross-site", kLocal, 200, "*",
     true},
    {"status: listed origin", Setting::Origins, "GET", "/status", "https://app.example", "cross-site", kLocal, 200,
     "https://app.example", true},
    {"status: origin not listed reads why", Setting::Origins, "GET", "/status", "https://evil.example", "cross-site",
     kLocal, 403, "https://evil.example", false, "origin not allowed: https://evil.example"},
    {"status: cross-site without Origin", Setting::Origins, "GET", "/status", "", "cross-site", kLocal, 403, "", false,
     "origin not allowed: null"},
    {"status: preflight of an origin not listed", Setting::Origins, "OPTIONS", "/status", "https://evil.example",
     "cross-site", kLocal, 403, "", false},
    {"status: origin not listed, host not allowed", Setting::Origins, "GET", "/status", "https://evil.example",
     "cross-site", "192.0.2.1:8088", 403, "https://evil.example", false, "host not allowed: 192.0.2.1"},
    {"status: rebinding", Setting::Loopback, "GET", "/status", "http://rebind.example:8088", "same-origin",
     "rebind.example:8088", 403, "", false, "host not allowed: rebind.example"},
};

// Builds the raw request text, so that a row can leave out headers, even Host, or spell them in
// unusual ways.
std::string requestOf(const Row& row) {
    std::string request = row.method + " " + row.path + " HTTP/1.1\r\n";
    // Tests for presence, not for content: an empty string would still send a Host line, only
    // nullopt drops it.
    if (row.host) request += "Host: " + *row.host + "\r\n";
    if (!row.origin.empty()) request += "Origin: " + row.origin + "\r\n";
    if (!row.fetchSite.empty()) request += "Sec-Fetch-Site: " + row.fetchSite + "\r\n";
    // An OPTIONS request counts as a CORS preflight through this header together with Origin.
    if (row.method == "OPTIONS") request += "Access-Control-Request-Method: POST\r\n";
    // The form value is percent-encoded: %2F stands for a slash, so the field data holds
    // example.com/x.
    const std::string body = row.method == "POST" ? "data=example.com%2Fx" : "";
    if (row.method == "POST") request += "Content-Type: application/x-www-form-urlencoded\r\n";
    // The length counts the encoded bytes, 20 for this body. Without it the server would take the
    // request as having no body and the form bytes would be left over on the connection.
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The blank line ends the headers and is needed even when no body follows.
    return request + "\r\n" + body;
}

TEST(Access, RequestsUnderEachSetting) {
    // Locals are destroyed in reverse order, so declaring apps first means the servers go before
    // the apps whose engines they were given.
    std::map<Setting, std::unique_ptr<TestApp>> apps;
    std::map<Setting, std::unique_ptr<TestServer>> servers;
    // Must cover each setting used in kRows: operator[] on a missing key inserts an empty pointer,
    // which the row loop would then dereference.
    for (Setting s : {Setting::Default, Setting::Origins, Setting::Loopback, Setting::OriginsAndHosts}) {
        apps[s] = std::make_unique<TestApp>(accessOf(s));
        servers[s] = std::make_unique<TestServer>(apps[s]->engine);
    }
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        TestApp& app = *apps[row.setting];
        // Rows with the same setting share one app and its counter keeps growing, so the count is
        // taken before the request and only the increase is judged.
        const std::size_t calls = app.callCount();
        // A fresh connection for each row keeps a refusal or leftover state from affecting the
        // next one.
        Client client(servers[row.setting]->port());
        Response res = client.request(requestOf(row));

        EXPECT_EQ(res.result_int(), row.status);
        // An absent header reads as an empty string, which is what a row's "" stands for.
        EXPECT_EQ(std::string(res["Access-Control-Allow-Origin"]), row.allowOrigin);
        // A reply that names one origin differs by requester, so it must carry "Vary: Origin" to
        // keep caches from reusing it for another origin. With "*" or no CORS header, no Vary is
        // expected.
        const bool echoed = !row.allowOrigin.empty() && row.allowOrigin != "*";
        EXPECT_EQ(std::string(res["Vary"]), echoed ? "Origin" : "");
        // Compares yes or no, not a number, since a route may make several PC/SC calls.
        EXPECT_EQ(app.callCount() > calls, row.card) << "card operation";
        if (!row.refusal.empty()) {
            // The refusal is pasted in without JSON escaping, so a row's text must not contain
            // quotes or backslashes. The whole body is compared, including key order and the
            // absence of spaces.
            EXPECT_EQ(res.body(), R"({"code":403,"error":")" + row.refusal + R"("})");
            EXPECT_EQ(std::string(res["Content-Type"]), "application/json; charset=utf-8");
        }
        if (row.status == 204) {
            // Compared as text, so the order of the methods and the missing spaces count.
            EXPECT_EQ(std::string(res["Access-Control-Allow-Methods"]), "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
        }
        // Holds for /status as well: its refused GET echoes the origin, but its refused preflight
        // does not.
        if (row.status == 403 && row.method == "OPTIONS") {
            // A refused preflight carries no CORS header at all, and no body.
            for (const auto& field : res)
                EXPECT_FALSE(std::string(field.name_string()).starts_with("Access-Control-")) << field.name_string();
            EXPECT_EQ(res.body(), "");
        }
    }
}

TEST(Access, RefusalsTakeNoRouteOfTheirOwn) {
    // The handlers' reply objects keep HTTP 200; only the cross-origin step
    // answers 403, and a refusal leaves the connection usable.
    TestApp app(accessOf(Setting::Origins));
    TestServer server(app.engine);
    // One client serves both requests, so the second one shows that the connection survived the
    // refusal.
    Client client(server.port());
    Response refused = client.request(get("/getnfcid", "Origin: https://evil.example\r\n"));
    EXPECT_EQ(refused.result_int(), 403u);
    // Checks what the reply announces; the request after it checks that the server keeps to it.
    EXPECT_TRUE(refused.keep_alive());
    Response served = client.request(get("/getnfcid", "Origin: https://app.example\r\n"));
    EXPECT_EQ(served.result_int(), 200u);
    // The success object has its own code field, 200 here, in the place where a refusal carries
    // 403.
    EXPECT_EQ(served.body(), R"({"code":200,"sid":"04A22B6A3C5D80"})");
}

}  // namespace
