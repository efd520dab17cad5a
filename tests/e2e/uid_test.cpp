// GET /getnfcid end to end: the service binary, a private pcscd with the virtual
// reader, the virtual tag, real sockets.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kUidReply = R"({"code":200,"sid":"04A22B6A3C5D80"})";

TEST(Uid, ReadsTheTagOnTheFirstReaderWithTheCardTrace) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    HttpResponse res = http.get("/getnfcid");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.body, kUidReply) << r.diagnostics();

    ASSERT_TRUE(service.waitForOutput("GET      \"/getnfcid\"\n", 5000ms)) << r.diagnostics();
    std::string out = service.stdoutText();
    const std::string trace =
        "Found 2 readers:\n"
        "[0] Virtual PCD 00 00\n"
        "[1] Virtual PCD 00 01\n"
        "Connecting to card in  Virtual PCD 00 00\n"
        "Card status:\n"
        "\treader: Virtual PCD 00 00\n";
    EXPECT_NE(out.find(trace), std::string::npos) << out;
    EXPECT_NE(out.find("\tactive protocol: 2\n\tatr: 3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 00 00 68\n"),
              std::string::npos)
        << out;
    // The identifier read is the only exchange, and the card was reset afterwards.
    auto log = r.tag().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(vtag::toHex(log[0].command), "ff ca 00 00 00");
}

TEST(Uid, CardAnswersWithoutIdentifier) {
    Rig r;
    r.startService();
    struct Case {
        vtag::Bytes answer;
    } cases[] = {{{0x90, 0x00}}, {{0x6A, 0x81}}, {{0x01, 0x02, 0x63, 0x00}}};
    for (const auto& c : cases) {
        r.tag().setGetDataResponse(c.answer);
        EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":200,"sid":"NFC ID"})")
            << vtag::toHex(c.answer);
    }
}

TEST(Uid, NoCardOnTheReader) {
    RigOptions options;
    options.cardPresent = false;
    Rig r(options);
    r.startService();
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":500,"error":"請將卡片放置讀卡機上"})")
        << r.diagnostics();
}

TEST(Uid, NoReaderAtAll) {
    RigOptions options;
    options.readers = false;
    options.cardPresent = false;
    Rig r(options);
    auto& service = r.startService();
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, R"({"code":500,"error":"讀卡機未連接"})")
        << r.diagnostics();
    // A failed listing prints nothing of the card trace.
    EXPECT_EQ(service.stdoutText().find("Found"), std::string::npos);
}

TEST(Uid, PcscServiceStoppedAndBack) {
    Rig r;
    r.startService();
    HttpClient http;
    EXPECT_EQ(http.get("/getnfcid").body, kUidReply);
    r.pcscd().stop();
    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":500,"error":"scard: error(8010001d): Service not available."})");
    r.pcscd().start();
    ASSERT_TRUE(r.card().waitPresent()) << r.diagnostics();
    EXPECT_EQ(http.get("/getnfcid").body, kUidReply) << r.diagnostics();
}

TEST(Uid, ConcurrentRequestsAreServedOneCardOperationAtATime) {
    Rig r;
    auto& service = r.startService();
    std::vector<std::future<std::vector<std::string>>> clients;
    for (int c = 0; c < 8; ++c) {
        clients.push_back(std::async(std::launch::async, [] {
            std::vector<std::string> bodies;
            HttpClient http;
            for (int i = 0; i < 10; ++i) bodies.push_back(http.get("/getnfcid").body);
            return bodies;
        }));
    }
    for (auto& client : clients)
        for (const auto& body : client.get()) EXPECT_EQ(body, kUidReply);
    EXPECT_EQ(service.stdoutText().find("Sharing violation"), std::string::npos);
}

// pcscd serves every context with a thread of its own and caps them: a context
// left behind per request would end the service after a few hundred requests.
TEST(Uid, ManyReadsInARowLeaveNothingBehind) {
    Rig r;
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    const std::string proc = "/proc/" + std::to_string(std::stoi(readFile("/run/pcscd/pcscd.pid")));
    std::size_t threads = 0, fds = 0;
    for (int i = 1; i <= 2000; ++i) {
        ASSERT_EQ(http.get("/getnfcid").body, kUidReply) << "request " << i << "\n" << r.diagnostics();
        if (i == 100) {
            threads = countEntries(proc + "/task");
            fds = countEntries(proc + "/fd");
        }
    }
    EXPECT_LE(countEntries(proc + "/task"), threads + 2);
    EXPECT_LE(countEntries(proc + "/fd"), fds + 2);
}

TEST(Startup, PortTakenEndsWithTheFatalLine) {
    Rig r;
    auto& first = r.startService();
    Process::Options options;
    options.argv = {paths::nfcBridge()};
    Process second(options);
    auto status = second.wait(10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    std::string err = second.stderrText();
    EXPECT_NE(err.find(" listen tcp :8088: bind: address already in use\n"), std::string::npos) << err;
    EXPECT_EQ(first.running(), true);
}

TEST(Startup, MissingPcscLibraryEndsWithStatus2) {
    // A mount namespace of its own in which the library is an empty file.
    Process::Options options;
    options.argv = {
        "unshare",
        "-m",
        "sh",
        "-c",
        "mount --bind /dev/null \"$(readlink -f /usr/lib/x86_64-linux-gnu/libpcsclite.so.1)\" && exec \"$0\"",
        paths::nfcBridge()};
    Process p(options);
    auto status = p.wait(10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2) << p.stderrText();
    EXPECT_NE(p.stderrText().find("libpcsclite.so.1"), std::string::npos) << p.stderrText();
    EXPECT_FALSE(waitTcpPort(kServicePort, 300ms));
}

}  // namespace
