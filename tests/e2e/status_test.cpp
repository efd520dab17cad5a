// GET /status and the command line end to end: the service binary, a private
// pcscd with the virtual reader, the virtual tag, real sockets.
#include <gtest/gtest.h>

#include <regex>

#include "rig/rig.hpp"

namespace {

using namespace rig;
using httpc::EventStream;

const std::string kReaders = R"("readers":["Virtual PCD 00 00","Virtual PCD 00 01"])";

// The version as --version prints it ("nfc-bridge 0.1.0").
std::string versionOfBinary() {
    Process::Options options;
    options.argv = {paths::nfcBridge(), "--version"};
    Process program(options);
    EXPECT_EQ(program.wait(5000ms), 0);
    std::string out = program.stdoutText();
    EXPECT_TRUE(std::regex_match(out, std::regex("nfc-bridge [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
    return out.substr(std::string("nfc-bridge ").size(), out.size() - std::string("nfc-bridge \n").size());
}

TEST(Status, ReadersAndCardWithAndWithoutTheMonitor) {
    Rig r;
    auto& service = r.startService();
    const std::string version = R"("version":")" + versionOfBinary() + "\"}";
    const std::string present = R"({"card":true,"code":200,"reader":"Virtual PCD 00 00",)" + kReaders + "," + version;
    const std::string absent = R"({"card":false,"code":200,"reader":"Virtual PCD 00 00",)" + kReaders + "," + version;

    // Nobody listens to /events: PC/SC is asked on the card thread.
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/status").body, present) << r.diagnostics();
    r.card().remove();
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/status").body, absent) << r.diagnostics();

    // With a listener the monitor's state answers, and follows the card.
    {
        EventStream events;
        ASSERT_EQ(events.next().name, "readers");
        ASSERT_EQ(events.next().name, "removed");
        EXPECT_EQ(httpRequest(kServicePort, "GET", "/status").body, absent);
        r.card().insert();
        ASSERT_EQ(events.next().name, "card") << r.diagnostics();
        EXPECT_EQ(httpRequest(kServicePort, "GET", "/status").body, present);
    }

    // No card trace, no reader list: the request log lines alone.
    ASSERT_TRUE(service.waitForOutput("GET      \"/events\"\n", 5000ms)) << r.diagnostics();
    std::string out = service.stdoutText();
    std::size_t statusLines = 0;
    for (std::size_t at = out.find("\"/status\"\n"); at != std::string::npos; at = out.find("\"/status\"\n", at + 1))
        ++statusLines;
    EXPECT_EQ(statusLines, 4u) << out;
    // The only card cycle is the monitor's UID read when the card came back.
    EXPECT_EQ(out.find("Found 2 readers:"), out.rfind("Found 2 readers:")) << out;
}

TEST(Status, PcscdStoppedReadsAsNoReader) {
    Rig r;
    r.startService();
    r.pcscd().stop();
    HttpResponse res = httpRequest(kServicePort, "GET", "/status");
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find(R"("card":false,"code":200,"reader":"","readers":[],)"), std::string::npos) << res.body;
}

TEST(Status, AnOriginNotAllowedReadsWhy) {
    Rig r;
    auto& service = r.startService(
        {}, {{"NFC_BRIDGE_LISTEN", "localhost:8088"}, {"NFC_BRIDGE_ALLOWED_ORIGINS", "https://app.example"}});
    HttpResponse refused = httpRequest(kServicePort, "GET", "/status", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"code":403,"error":"origin not allowed: https://evil.example"})");
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "https://evil.example");
    EXPECT_EQ(refused.header("Vary"), "Origin");
    // The card routes keep their refusal from the page.
    HttpResponse card = httpRequest(kServicePort, "GET", "/getnfcid", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(card.status, 403);
    EXPECT_FALSE(card.hasHeader("Access-Control-Allow-Origin"));

    HttpResponse listed = httpRequest(kServicePort, "GET", "/status", {{"Origin", "https://app.example"}});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("Access-Control-Allow-Origin"), "https://app.example");
    HttpResponse rebound = httpRequest(kServicePort, "GET", "/status", {{"Host", "rebind.example:8088"}});
    EXPECT_EQ(rebound.body, R"({"code":403,"error":"host not allowed: rebind.example"})");
    EXPECT_TRUE(service.waitForOutput("Error #01: origin not allowed: https://evil.example\n", 5000ms));
}

// The command line: --version and --help answer and exit 0 without PC/SC or a
// listener; anything else gets the usage on standard error and status 2.
TEST(Status, CommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* stdoutStart;
        const char* stderrStart;
    };
    const Case cases[] = {
        {"--version", {"--version"}, 0, "nfc-bridge ", ""},
        {"--help", {"--help"}, 0, "Usage: nfc-bridge [--version | --help]\n", ""},
        {"unknown", {"--port=9000"}, 2, "", "nfc-bridge: unexpected argument: \"--port=9000\"\n\nUsage: nfc-bridge"},
        {"two",
         {"--version", "x"},
         2,
         "",
         "nfc-bridge: unexpected arguments: \"--version\" \"x\"\n\nUsage: nfc-bridge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{paths::nfcBridge()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // No PC/SC library reachable and a port already taken would both end a start.
        Process::Options options;
        options.argv = argv;
        options.env = {{"NFC_BRIDGE_MODE", "bogus"}};
        Process program(options);
        EXPECT_EQ(program.wait(5000ms), c.status);
        EXPECT_TRUE(program.stdoutText().starts_with(c.stdoutStart)) << program.stdoutText();
        EXPECT_TRUE(program.stderrText().starts_with(c.stderrStart)) << program.stderrText();
        if (c.status == 0) {
            EXPECT_EQ(program.stderrText(), "");
        }
        if (c.status == 2) {
            EXPECT_EQ(program.stdoutText(), "");
        }
    }
    Process::Options helpOptions;
    helpOptions.argv = {paths::nfcBridge(), "--help"};
    Process help(helpOptions);
    help.wait(5000ms);
    for (const char* setting : {"NFC_BRIDGE_MODE", "NFC_BRIDGE_LISTEN", "NFC_BRIDGE_ALLOWED_ORIGINS",
                                "NFC_BRIDGE_ALLOWED_HOSTS", "NFC_BRIDGE_READER", "NFC_BRIDGE_CARD_TIMEOUT"})
        EXPECT_NE(help.stdoutText().find(setting), std::string::npos) << setting;
}

}  // namespace
