// nfc-bridge.exe under Wine, end to end, where its texts or its start differ
// from the Linux service's: the messages come from the system (FormatMessage),
// and Wine has none for the PC/SC and Winsock codes, so these expect the
// fallback texts (on Windows the system's own messages stand there); the
// missing winscard.dll; the exclusive listener. Everything the two builds
// share is checked by the Linux end-to-end tests, run against the exe too
// (tests/windows/e2e).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kUidReply = R"({"code":200,"sid":"04A22B6A3C5D80"})";

std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }

TEST(WindowsTexts, PcscServiceStoppedAndBack) {
    Rig r;
    r.startService();
    HttpClient http;
    EXPECT_EQ(http.get("/getnfcid").body, kUidReply);
    r.pcscd().stop();
    EXPECT_EQ(http.get("/getnfcid").body, errorReply("scard: error(8010001d): Unknown error: 0x8010001D"));
    r.pcscd().start();
    ASSERT_TRUE(r.card().waitPresent()) << r.diagnostics();
    EXPECT_EQ(http.get("/getnfcid").body, kUidReply) << r.diagnostics();
}

TEST(WindowsTexts, WriteWithNoCardOnTheReader) {
    RigOptions options;
    options.cardPresent = false;
    Rig r(options);
    r.startService();
    EXPECT_EQ(httpRequest(kServicePort, "POST", "/writenfc", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          "data=abc")
                  .body,
              errorReply("scard: error(8010000c): Unknown error: 0x8010000C"))
        << r.diagnostics();
    EXPECT_TRUE(r.tag().log().empty());
}

// A port already taken ends the start with the fatal line and status 1, as on
// Linux; the text is the system's. Wine has no Winsock messages, so Boost's
// own stands in for WSAEADDRINUSE; a second instance meets the first one's
// exclusive listener and gets WSAEACCES, which Wine words itself.
TEST(WindowsStartup, PortTakenEndsWithTheFatalLine) {
    struct Case {
        const char* holder;
        std::string text;
    } cases[] = {
        {"another nfc-bridge.exe", " listen tcp :8088: bind: access denied\n"},
        {"a plain Linux socket", " listen tcp :8088: bind: unknown error (10048)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        Rig r;
        int holder = -1;
        if (c.text.find("access denied") != std::string::npos) {
            r.startService();
        } else {
            holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int on = 1;  // the first case's connections may linger on the port
            ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kServicePort);
            ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(holder, 1), 0);
        }
        Process::Options options;
        options.argv = {paths::nfcBridge()};
        options.env["NFC_BRIDGE_MODE"] = "release";
        Process second(options);
        auto status = second.wait(20000ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        const std::string err = second.stderrText();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (holder >= 0) {
            ::close(holder);
        } else {
            EXPECT_TRUE(r.service().running());
            EXPECT_EQ(HttpClient().get("/getnfcid").body, kUidReply) << "the first instance still serves";
        }
    }
}

// The server closes first, so its side of each connection waits in
// TIME_WAIT; a new instance must still bind at once.
TEST(WindowsStartup, RestartBindsAtOnceAfterServedConnections) {
    Rig r;
    r.startService();
    for (int i = 0; i < 5; ++i) {
        HttpClient http;
        EXPECT_EQ(http.request("GET", "/getnfcid", {{"Connection", "close"}}).body, kUidReply);
    }
    r.stopService();
    r.startService();
    EXPECT_EQ(HttpClient().get("/getnfcid").body, kUidReply) << r.diagnostics();
}

// WINEDLLOVERRIDES=winscard=d makes winscard.dll missing: the start-up
// failure report (the loader's text, a trace of module and offset) and
// status 2, and nothing listens.
TEST(WindowsStartup, MissingWinscardEndsWithStatus2) {
    Process::Options options;
    options.argv = {paths::nfcBridge()};
    options.env["WINEDLLOVERRIDES"] = "winscard=d";
    Process p(options);
    auto status = p.wait(20000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2) << p.stderrText();
    const std::string err = p.stderrText();
    EXPECT_TRUE(err.starts_with("cannot load winscard.dll: ")) << err;
    const std::string firstLine = err.substr(0, err.find('\n'));
    EXPECT_TRUE(firstLine.ends_with("126") || firstLine.ends_with("126)")) << err;
    EXPECT_NE(err.find("\n\tnfc-bridge.exe+0x"), std::string::npos) << err;
    EXPECT_EQ(p.stdoutText(), "");
    EXPECT_FALSE(waitTcpPort(kServicePort, 300ms));
}

// The clean stop of the Windows build. The launcher's --stop (the Start
// menu's stop entry; the installer does the same) stops only the service that
// a launcher started, by that process's own stop event (tests/windows/installer
// runs that one): a service started otherwise, as from a console here, is
// not stopped by it and keeps answering. Wine turns SIGINT to the Wine process
// into the console's CTRL_C_EVENT.
std::string stopLineName(const std::string& err) {
    const std::string marker = " stopped by ";
    auto at = err.rfind(marker);
    if (at == std::string::npos || !err.ends_with("\n")) return "";
    return err.substr(at + marker.size(), err.size() - at - marker.size() - 1);
}

TEST(WindowsStop, TheLaunchersStopLeavesAServiceItDidNotStart) {
    Rig r;
    auto& service = r.startService();
    const std::string exe = std::getenv("NFCB_WINDOWS_EXE") ? std::getenv("NFCB_WINDOWS_EXE") : "";
    ASSERT_FALSE(exe.empty());
    Process::Options options;
    options.argv = {"/usr/lib/wine/wine64", exe.substr(0, exe.rfind('/') + 1) + "nfc-bridge-launcher.exe", "--stop"};
    Process stopper(options);
    EXPECT_EQ(stopper.wait(20000ms), 0) << stopper.stderrText();
    EXPECT_FALSE(service.wait(1000ms).has_value()) << service.stderrText();
    EXPECT_EQ(HttpClient().get("/getnfcid").body, kUidReply);
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(20000ms), 0) << r.diagnostics();
    EXPECT_EQ(stopLineName(service.stderrText()), "CTRL_C") << service.stderrText();
}

TEST(WindowsStop, CtrlCStopsCleanly) {
    Rig r;
    auto& service = r.startService();
    EXPECT_EQ(HttpClient().get("/getnfcid").body, kUidReply);
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(20000ms), 0) << r.diagnostics();
    EXPECT_EQ(stopLineName(service.stderrText()), "CTRL_C") << service.stderrText();
}

}  // namespace
