// Faults end to end: the service binary against a private pcscd with the vpcd
// reader and the virtual tag, over real sockets. Each fault is followed by a
// normal request that must succeed, and the service must still be running.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kUidReply = R"({"code":200,"sid":"04A22B6A3C5D80"})";
const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
const std::string kUrlEncoded = "application/x-www-form-urlencoded";

HttpResponse postData(HttpClient& http, const std::string& body) {
    return http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, body);
}

// A normal read and a normal write, on a fresh connection: both must succeed.
void expectServedNormally(Rig& r, const std::string& text) {
    ASSERT_TRUE(r.service().running()) << r.diagnostics();
    HttpClient http;
    EXPECT_EQ(http.get("/getnfcid").body, kUidReply) << r.diagnostics();
    EXPECT_EQ(postData(http, "data=" + text).body, kWritten) << r.diagnostics();
    EXPECT_EQ(r.tag().ndefUri(), "https://" + text);
}

std::size_t openDescriptors(pid_t pid) { return countEntries("/proc/" + std::to_string(pid) + "/fd"); }

// The descriptors of a service at rest: the fewest seen over 300 ms (a
// connection just closed by a client may still be open on its side).
std::size_t settledDescriptors(pid_t pid) {
    std::size_t fewest = openDescriptors(pid);
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(20ms);
        fewest = std::min(fewest, openDescriptors(pid));
    }
    return fewest;
}

// The pid of the pcscd that serves this rig (the one started with its
// configuration directory), or -1.
pid_t pcscdPid(Rig& r) {
    pid_t found = -1;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end != '\0' || pid <= 0) continue;
            std::string cmdline = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
            for (char& c : cmdline)
                if (c == '\0') c = ' ';
            if (cmdline.find("pcscd") != std::string::npos && cmdline.find(r.pcscd().configDir()) != std::string::npos)
                found = static_cast<pid_t>(pid);
        }
        closedir(d);
    }
    return found;
}

// Raises this process's descriptor limit (inherited by the service it starts)
// to at least `wanted`; false when the hard limit is lower.
bool raiseDescriptorLimit(rlim_t wanted) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    if (lim.rlim_cur >= wanted) return true;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) {
        lim.rlim_max = wanted;  // allowed to root only
        lim.rlim_cur = wanted;
        return setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
    lim.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

int connectRaw() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kServicePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What came back for raw bytes sent on a fresh connection whose sending side
// is then shut down: everything the service sent until it closed.
struct RawOutcome {
    bool closed = false;  // the service closed the connection (within the timeout)
    std::string received;
    int status() const {  // status of the first answer, 0 if none
        if (received.rfind("HTTP/1.", 0) != 0 || received.size() < 12) return 0;
        return std::atoi(received.c_str() + 9);
    }
};

RawOutcome exchangeRaw(std::string_view bytes, Millis timeout = 10000ms) {
    RawOutcome out;
    int fd = connectRaw();
    if (fd < 0) return out;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the service may close before reading it all
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            out.closed = true;  // EOF or reset
            break;
        }
        out.received.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// ---- pcscd killed and restarted ------------------------------------------------

TEST(Faults, PcscdKilledAndRestartedMidRun) {
    Rig r;
    r.startService();
    ASSERT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, kUidReply);

    // Reads and writes go on from two clients while pcscd is killed and restarted.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, failedReplies{0}, broken{0};
    std::vector<std::string> odd;
    std::mutex oddMutex;
    auto client = [&](bool write) {
        HttpClient http;
        for (int i = 0; !stop.load(); ++i) {
            try {
                HttpResponse res = write ? postData(http, "data=during/" + std::to_string(i)) : http.get("/getnfcid");
                ++answered;
                const bool ok = res.status == 200 && (res.body == (write ? kWritten : kUidReply));
                const bool failed =
                    res.status == 200 && res.body.rfind(R"({"code":500,"error":")", 0) == 0 && res.body.back() == '}';
                if (failed) ++failedReplies;
                if (!ok && !failed) {
                    std::lock_guard lock(oddMutex);
                    odd.push_back(std::to_string(res.status) + " " + res.body);
                }
            } catch (const HttpError& e) {
                ++broken;
                http.close();
            }
            std::this_thread::sleep_for(5ms);
        }
    };
    std::thread reader(client, false), writer(client, true);
    std::this_thread::sleep_for(300ms);

    const pid_t pid = pcscdPid(r);
    ASSERT_GT(pid, 0) << "pcscd not found";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    std::this_thread::sleep_for(500ms);  // requests meet the missing pcscd
    r.pcscd().start();                   // a socket left behind is removed first
    const bool back = r.card().waitPresent(15000ms);
    std::this_thread::sleep_for(300ms);
    stop = true;
    reader.join();
    writer.join();
    ASSERT_TRUE(back) << r.diagnostics();

    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(failedReplies.load(), 0) << "no request met the missing pcscd";
    EXPECT_EQ(broken.load(), 0) << "connections broke instead of answering";
    EXPECT_TRUE(odd.empty()) << odd.front();
    expectServedNormally(r, "after/restart");
    // The writes that met the restart left a whole message or none: the tag
    // decodes to the last successful write now.
    EXPECT_EQ(r.tag().ndefUri(), "https://after/restart");
}

// ---- the card lifted mid-write -------------------------------------------------

// The tag is lifted after answering the capability container read and
// `pages` page commands: the next exchange fails. The lift can cross a
// command already on the wire to vpcd, which then answers it empty instead of
// failing it; such a run is repeated (as in the write route's tests).
TEST(Faults, CardLiftedMidWriteKeepsEarlierPagesAndTouchesNothingElse) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    const std::string text = "lifted.example/abcdefghijklmnop";  // 39 message bytes: pages 4 to 13
    for (std::size_t pages : {0u, 3u, 7u}) {
        SCOPED_TRACE("pages before the lift: " + std::to_string(pages));
        bool sawPcscError = false;
        for (int attempt = 0; attempt < 6 && !sawPcscError; ++attempt) {
            r.tag().resetMemory();
            const vtag::Bytes before = r.tag().memory();
            r.tag().clearLog();
            r.tag().liftAfter(1 + pages);
            const std::string body = postData(http, "data=" + text).body;
            ASSERT_EQ(body.rfind(R"({"code":500,"error":")", 0), 0u) << body << r.diagnostics();
            sawPcscError = body.find("scard: error(") != std::string::npos;

            // Pages 4 .. 4 + written - 1 hold the new message; every other byte
            // of the tag is as it was.
            const vtag::Bytes after = r.tag().memory();
            std::size_t written = 0;
            for (const auto& e : r.tag().log())
                if (e.command.size() == 9 && e.command[1] == 0xD6 && !e.response.empty()) ++written;
            EXPECT_EQ(written, pages);
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t i = 0; i < after.size(); ++i) {
                const std::size_t page = i / 4;
                if (page >= 4 && page < 4 + written) continue;
                ASSERT_EQ(after[i], before[i]) << "byte " << i << " (page " << page << ") changed; " << body;
            }
            if (written > 0) {
                EXPECT_NE(after, before);
            }
            r.reinsertCard();
            r.tag().clearScripts();
        }
        EXPECT_TRUE(sawPcscError) << "the lift never reached the service as a failed exchange";
        EXPECT_TRUE(service.running());
    }
    expectServedNormally(r, "after/lift");
}

// ---- a client that leaves while its card operation waits ----------------------

TEST(Faults, ClientDisconnectsWhileItsCardOperationWaits) {
    Rig r;
    auto& service = r.startService();
    ASSERT_EQ(
        httpRequest(kServicePort, "POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=before/leaving").body,
        kWritten);
    const std::size_t descriptorsBefore = settledDescriptors(service.pid());

    // GET DATA answers after 600 ms: the first read holds the card thread.
    std::atomic<bool> slow{true};
    r.tag().setHook([&](std::span<const std::uint8_t> cmd) -> std::optional<vtag::Bytes> {
        if (slow.load() && cmd.size() >= 2 && cmd[0] == 0xFF && cmd[1] == 0xCA) std::this_thread::sleep_for(600ms);
        return std::nullopt;
    });
    std::thread holder([&] { EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, kUidReply); });
    std::this_thread::sleep_for(150ms);

    // Two clients queue behind it and leave: a read, and a write (whole request sent).
    for (const std::string& request : {std::string("GET /getnfcid HTTP/1.1\r\nHost: 127.0.0.1:8088\r\n\r\n"),
                                       std::string("POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: " +
                                                   kUrlEncoded + "\r\nContent-Length: 14\r\n\r\ndata=gone/away")}) {
        int fd = connectRaw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(50ms);  // read and queued
        linger hard{1, 0};                  // leave with a reset
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
    holder.join();
    slow = false;
    // A read queued now is answered after whatever the leavers left queued.
    EXPECT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, kUidReply) << r.diagnostics();
    r.tag().clearScripts();

    // The queued write ran or not, but the tag holds a whole message.
    const auto uri = r.tag().ndefUri();
    EXPECT_TRUE(uri == "https://gone/away" || uri == "https://before/leaving") << uri.value_or("(no URI)");
    expectServedNormally(r, "after/leaving");
    // Nothing is kept for the connections that left.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(service.pid()) <= descriptorsBefore; }, 5000ms))
        << openDescriptors(service.pid()) << " descriptors, " << descriptorsBefore << " before";
}

// ---- many half-sent requests ---------------------------------------------------

TEST(Faults, ThousandHalfSentRequestsHeldWhileOthersAreServed) {
    ASSERT_TRUE(raiseDescriptorLimit(4096)) << "cannot raise the descriptor limit to 4096";
    Rig r;
    auto& service = r.startService();  // inherits the raised limit
    ASSERT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, kUidReply);
    const std::size_t descriptorsBefore = settledDescriptors(service.pid());
    r.tag().clearLog();

    // Half a head, a whole head without its end, a head with half its body.
    const std::string halves[] = {
        "GET /getnfcid HTTP/1.1\r\nHo",
        "GET /getnfcid HTTP/1.1\r\nHost: 127.0.0.1:8088\r\n",
        "POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: " + kUrlEncoded +
            "\r\nContent-Length: 40\r\n\r\ndata=half",
    };
    std::vector<int> held;
    for (int i = 0; i < 1000; ++i) {
        int fd = connectRaw();
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        const std::string& bytes = halves[i % 10 == 9 ? 2 : i % 2];  // a tenth of them half bodies
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        held.push_back(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return openDescriptors(service.pid()) >= descriptorsBefore + 1000; }, 10000ms))
        << openDescriptors(service.pid());

    // Others are served meanwhile, promptly.
    HttpClient http;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(http.get("/getnfcid").body, kUidReply);
        HttpResponse pre = http.request("OPTIONS", "/writenfc", {{"Origin", "http://page.example"}});
        EXPECT_EQ(pre.status, 204);
        EXPECT_EQ(http.get("/nothing").status, 404);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    }
    EXPECT_EQ(postData(http, "data=while/held").body, kWritten);
    EXPECT_EQ(r.tag().ndefUri(), "https://while/held");
    // No half-sent request reached the card: only the five reads and the write did.
    std::size_t getData = 0;
    for (const auto& e : r.tag().log())
        if (e.command.size() >= 2 && e.command[1] == 0xCA) ++getData;
    EXPECT_EQ(getData, 5u);

    // Closed, the half bodies break off: their writes go ahead with the empty
    // text (a body that breaks off yields no field), one after another.
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(service.pid()) <= descriptorsBefore + 1; }, 60000ms))
        << openDescriptors(service.pid()) << " descriptors, " << descriptorsBefore << " before";
    http.close();
    expectServedNormally(r, "after/halves");
}

// ---- bad input -----------------------------------------------------------------

struct BadCase {
    BadCase(std::string n, std::string b, bool w = false, std::optional<std::string> t = std::nullopt)
        : name(std::move(n)), bytes(std::move(b)), write(w), writes(std::move(t)) {}
    std::string name;
    std::string bytes;
    // Routed to POST /writenfc with a whole head and a whole body whose
    // framing the parser takes (its form may be malformed): a write of what
    // the form reading yields ("" when the form cannot be parsed) is
    // expected. Otherwise nothing may reach the tag.
    bool write;
    std::optional<std::string> writes;  // the text expected on the tag, when known
};

std::string post(const std::string& headers, const std::string& body) {
    return "POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<BadCase> badCases() {
    const std::string host = "Host: 127.0.0.1:8088\r\n";
    std::vector<BadCase> cases = {
        {"head over 1 MiB (one header)",
         "GET /getnfcid HTTP/1.1\r\n" + host + "X-Big: " + std::string((1 << 20) + 100, 'a') + "\r\n\r\n"},
        {"head over 1 MiB (target)", "GET /" + std::string((1 << 20) + 100, 'p') + " HTTP/1.1\r\n" + host + "\r\n"},
        {"head over 1 MiB (many headers)",
         [&] {
             std::string s = "GET /getnfcid HTTP/1.1\r\n" + host;
             for (int i = 0; s.size() < (1 << 20) + 1000; ++i) s += "X-H" + std::to_string(i) + ": v\r\n";
             return s + "\r\n";
         }()},
        {"method with a bad character", "G@T /getnfcid HTTP/1.1\r\n" + host + "\r\n"},
        {"method with a tab", "GET\t/getnfcid HTTP/1.1\r\n" + host + "\r\n"},
        {"empty method", " /getnfcid HTTP/1.1\r\n" + host + "\r\n"},
        {"unknown method", "BREW /getnfcid HTTP/1.1\r\n" + host + "\r\n"},
        {"lower-case method", "get /getnfcid HTTP/1.1\r\n" + host + "\r\n"},
        {"method of 64 KiB", std::string(65536, 'M') + " /getnfcid HTTP/1.1\r\n" + host + "\r\n"},
        {"version HTTP/2.0", "GET /getnfcid HTTP/2.0\r\n" + host + "\r\n"},
        {"version HTTP/1.9", "GET /getnfcid HTTP/1.9\r\n" + host + "\r\n"},
        {"version HTTX/1.1", "GET /getnfcid HTTX/1.1\r\n" + host + "\r\n"},
        {"no version", "GET /getnfcid\r\n" + host + "\r\n"},
        {"version with letters", "GET /getnfcid HTTP/a.b\r\n" + host + "\r\n"},
        {"only line ends", "\r\n\r\n\r\n\r\n"},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(300, '\xAA')},
        {"NUL in the path", std::string("GET /get\0nfcid HTTP/1.1\r\n", 25) + host + "\r\n"},
        {"encoded NUL in the path", "GET /getnfcid%00 HTTP/1.1\r\n" + host + "\r\n"},
        {"control bytes in the path", "GET /\x01\x02\x1b[31m\x7f HTTP/1.1\r\n" + host + "\r\n"},
        {"encoded line end in the path", "GET /getnfcid%0d%0aX-Injected:%20yes HTTP/1.1\r\n" + host + "\r\n"},
        {"bad percent escape in the path", "GET /getnfc%zzid HTTP/1.1\r\n" + host + "\r\n"},
        {"invalid UTF-8 in the path", "GET /\xff\xfe\xc3\x28 HTTP/1.1\r\n" + host + "\r\n"},
        {"NUL in a header value", std::string("GET /getnfcid HTTP/1.1\r\nX-A: a\0b\r\n", 35) + host + "\r\n"},
        {"header without a colon", "GET /getnfcid HTTP/1.1\r\n" + host + "NoColonHere\r\n\r\n"},
        {"negative Content-Length", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\ndata=x"},
        {"huge Content-Length",
         "POST /writenfc HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\ndata=x"},
        {"two Content-Lengths",
         "POST /writenfc HTTP/1.1\r\n" + host + "Content-Length: 6\r\nContent-Length: 7\r\n\r\ndata=xy"},
        // Chunked framing the parser refuses: what arrived is not the body the
        // client meant, so nothing is written (not even the bare "https://").
        {"huge chunk size",
         "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
             "\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\ndata=x\r\n0\r\n\r\n"},
        // A chunk that announces more than arrives: the body breaks off at the
        // end of the input, so nothing is written.
        {"chunk size just under 2^64", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
                                           "\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\ndata=x\r\n"},
        {"negative chunk size", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
                                    "\r\nTransfer-Encoding: chunked\r\n\r\n-6\r\ndata=x\r\n0\r\n\r\n"},
        {"chunk size not hexadecimal", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
                                           "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\ndata=x\r\n0\r\n\r\n"},
        // No length the body can be read by: 400 and a close, never a write of
        // the bare "https://" with the body taken for the next request.
        {"Transfer-Encoding gzip", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
                                       "\r\nTransfer-Encoding: gzip\r\n\r\ndata=x"},
        {"Transfer-Encoding gzip, identity", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
                                                 "\r\nTransfer-Encoding: gzip, identity\r\n\r\ndata=x"},
        {"Transfer-Encoding chunked, gzip", "POST /writenfc HTTP/1.1\r\n" + host + "Content-Type: " + kUrlEncoded +
                                                "\r\nTransfer-Encoding: chunked, gzip\r\n\r\n6\r\ndata=x\r\n0\r\n\r\n"},
        {"multipart without a boundary",
         post("Content-Type: multipart/form-data\r\n",
              "--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nx\r\n--b--\r\n"),
         true, ""},
        {"multipart boundary never met",
         post("Content-Type: multipart/form-data; boundary=b\r\n",
              "--c\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nx\r\n--c--\r\n"),
         true, ""},
        {"multipart without the closing delimiter",
         post("Content-Type: multipart/form-data; boundary=b\r\n",
              "--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nx\r\n"),
         true, ""},
        {"multipart part head never ends",
         post("Content-Type: multipart/form-data; boundary=b\r\n",
              "--b\r\nContent-Disposition: form-data; name=\"data\"\r\nx\r\n--b--\r\n"),
         true, ""},
        {"multipart garbage after a delimiter",
         post("Content-Type: multipart/form-data; boundary=b\r\n",
              "--bXYZ\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nx\r\n--b--\r\n"),
         true, ""},
        {"multipart boundary of 1000 characters",
         post("Content-Type: multipart/form-data; boundary=" + std::string(1000, 'q') + "\r\n",
              "--" + std::string(1000, 'q') + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nlong\r\n--" +
                  std::string(1000, 'q') + "--\r\n"),
         true},
        {"invalid UTF-8 in data (escaped)", post("Content-Type: " + kUrlEncoded + "\r\n", "data=%FF%FE%C3%28"), true,
         "\xff\xfe\xc3\x28"},
        {"invalid UTF-8 in data (raw)", post("Content-Type: " + kUrlEncoded + "\r\n", "data=a\xc0\xaf\xed\xa0\x80z"),
         true, "a\xc0\xaf\xed\xa0\x80z"},
        {"NUL and controls in data", post("Content-Type: " + kUrlEncoded + "\r\n", "data=%00%01%1b%7f"), true,
         std::string("\0\x01\x1b\x7f", 4)},
    };
    return cases;
}

TEST(Faults, BadInputGetsACleanAnswerOrACloseAndWritesNothingUnlessAWrite) {
    Rig r;
    auto& service = r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    ASSERT_EQ(httpRequest(kServicePort, "GET", "/getnfcid").body, kUidReply);
    const std::size_t descriptorsBefore = settledDescriptors(service.pid());

    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name);
        r.tag().resetMemory();
        r.tag().clearLog();
        const vtag::Bytes before = r.tag().memory();

        RawOutcome out = exchangeRaw(c.bytes);
        if (std::getenv("FAULTS_TRACE"))  // FAULTS_TRACE=1: each case's outcome on stderr
            std::fprintf(stderr, "%-45s status %d closed %d write %zu\n", c.name.c_str(), out.status(), out.closed,
                         r.tag().log().size());
        ASSERT_TRUE(service.running()) << "the service ended\n" << r.diagnostics();
        EXPECT_TRUE(out.closed) << "no close after the end of the input; received: " << out.received.substr(0, 300);
        if (!out.received.empty()) {
            // Whatever was sent back is a whole HTTP/1.1 answer.
            EXPECT_GE(out.status(), 200) << out.received.substr(0, 300);
            EXPECT_NE(out.received.find("\r\n\r\n"), std::string::npos) << out.received.substr(0, 300);
        }

        // A write happens only for a POST /writenfc with a whole head, and it
        // writes what the form reading yielded.
        if (!c.write) {
            EXPECT_TRUE(r.tag().log().empty()) << r.tag().log().size() << " exchanges with the tag";
            EXPECT_EQ(r.tag().memory(), before);
        } else {
            // The write is over when the tag has answered the closing command.
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const auto& e : r.tag().log())
                        if (e.command.size() == 5 && e.command[1] == 0x00 && e.command[2] == 0x52) return true;
                    return false;
                },
                5000ms))
                << r.diagnostics();
            ASSERT_TRUE(r.tag().uriRecord().has_value());
            if (out.status() != 0) {
                EXPECT_EQ(out.status(), 200) << out.received.substr(0, 300);
            }
            if (c.writes) {
                auto record = r.tag().uriRecord();
                EXPECT_EQ(record->code, 0x04);
                EXPECT_EQ(record->rest, *c.writes);
            }
        }
        // The service serves the next connection at once.
        EXPECT_EQ(httpRequest(kServicePort, "GET", "/nothing").status, 404);
    }
    // Nothing is held for the connections of the bad input.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(service.pid()) <= descriptorsBefore; }, 5000ms))
        << openDescriptors(service.pid()) << " descriptors, " << descriptorsBefore << " before";
    expectServedNormally(r, "after/bad/input");
}

}  // namespace
