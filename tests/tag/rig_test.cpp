// Smoke test of the end-to-end rig, run inside scripts/netns-run: a private
// pcscd with the vpcd driver, the virtual tag in-process, and pcsc-lite used
// directly as the service will use it.
#include "rig/rig.hpp"

#include <gtest/gtest.h>

#include <winscard.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using vtag::Bytes;
using vtag::fromHex;
using vtag::toHex;

namespace {

struct Context {
    SCARDCONTEXT ctx = 0;
    Context() { EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS); }
    ~Context() { SCardReleaseContext(ctx); }

    LONG listReaders(std::vector<std::string>& out) {
        DWORD len = 0;
        LONG rv = SCardListReaders(ctx, nullptr, nullptr, &len);
        if (rv != SCARD_S_SUCCESS) return rv;
        std::string buf(len, '\0');
        rv = SCardListReaders(ctx, nullptr, buf.data(), &len);
        for (std::size_t p = 0; p < buf.size() && buf[p]; p += std::strlen(buf.c_str() + p) + 1)
            out.emplace_back(buf.c_str() + p);
        return rv;
    }
};

struct Card {
    SCARDHANDLE h = 0;
    DWORD protocol = 0;
    LONG connect(Context& c, const std::string& reader) {
        return SCardConnect(c.ctx, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &h,
                            &protocol);
    }
    LONG transmit(const Bytes& cmd, Bytes& rsp) {
        rsp.assign(65548, 0);
        DWORD len = DWORD(rsp.size());
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        LONG rv = SCardTransmit(h, pci, cmd.data(), DWORD(cmd.size()), nullptr, rsp.data(), &len);
        rsp.resize(rv == SCARD_S_SUCCESS ? len : 0);
        return rv;
    }
    std::string tx(std::string_view hex) {
        Bytes rsp;
        LONG rv = transmit(fromHex(hex), rsp);
        if (rv != SCARD_S_SUCCESS) {
            char err[32];
            std::snprintf(err, sizeof err, "error %lx", static_cast<unsigned long>(rv));
            return err;
        }
        return toHex(rsp);
    }
    ~Card() {
        if (h) SCardDisconnect(h, SCARD_RESET_CARD);
    }
};

}  // namespace

TEST(Rig, TwoReadersUidWriteReadAndRemoval) {
    rig::Rig r;
    Context c;
    std::vector<std::string> readers;
    ASSERT_EQ(c.listReaders(readers), SCARD_S_SUCCESS) << r.diagnostics();
    EXPECT_EQ(readers, (std::vector<std::string>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
    EXPECT_EQ(rig::pcsc::listReaders(), readers);

    {
        Card card;
        ASSERT_EQ(card.connect(c, readers[0]), SCARD_S_SUCCESS) << r.diagnostics();
        EXPECT_EQ(card.protocol, DWORD(SCARD_PROTOCOL_T1));
        EXPECT_EQ(card.tx("FF CA 00 00 00"), "04 a2 2b 6a 3c 5d 80 90 00");
        EXPECT_EQ(card.tx("FF D6 00 04 04 DE AD BE EF"), "90 00");
        EXPECT_EQ(card.tx("FF B0 00 04 10"), "de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
        EXPECT_EQ(card.tx("FF 00 52 FF FF"), "90 00");
        // The second reader has no card.
        Card other;
        EXPECT_EQ(other.connect(c, readers[1]), LONG(SCARD_E_NO_SMARTCARD));
        // Exclusive: a second connection to the first reader is refused.
        Context c2;
        Card second;
        EXPECT_EQ(second.connect(c2, readers[0]), LONG(SCARD_E_SHARING_VIOLATION));
    }
    EXPECT_EQ(toHex(r.tag().page(4)), "de ad be ef");
    auto log = r.tag().log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(toHex(log[1].command), "ff d6 00 04 04 de ad be ef");

    r.card().remove();
    {
        Card card;
        EXPECT_EQ(card.connect(c, readers[0]), LONG(SCARD_E_NO_SMARTCARD));
    }
    r.card().insert();
    Card card;
    ASSERT_EQ(card.connect(c, readers[0]), SCARD_S_SUCCESS) << r.diagnostics();
    EXPECT_EQ(card.tx("FF B0 00 04 04"), "de ad be ef 90 00");  // memory kept
}

TEST(Rig, NoReaders) {
    rig::RigOptions o;
    o.readers = false;
    rig::Rig r(o);
    Context c;
    std::vector<std::string> readers;
    EXPECT_EQ(c.listReaders(readers), LONG(SCARD_E_NO_READERS_AVAILABLE));
    EXPECT_TRUE(rig::pcsc::listReaders().empty());
}

TEST(Rig, CardLiftedMidExchange) {
    rig::Rig r;
    Context c;
    Card card;
    ASSERT_EQ(card.connect(c, "Virtual PCD 00 00"), SCARD_S_SUCCESS) << r.diagnostics();
    r.tag().liftAfter(1);
    EXPECT_EQ(card.tx("FF D6 00 04 04 01 02 03 04"), "90 00");
    Bytes rsp;
    LONG rv = card.transmit(fromHex("FF D6 00 05 04 05 06 07 08"), rsp);
    // Normally the driver reports the failed exchange; when its next command
    // crosses the lift on the wire, vpcd reports an empty answer instead (the
    // quirk below). Either way the command was not answered.
    if (rv == SCARD_S_SUCCESS) {
        EXPECT_TRUE(rsp.empty()) << r.diagnostics();
    } else {
        EXPECT_EQ(rv, LONG(SCARD_E_NOT_TRANSACTED)) << r.diagnostics();
    }
    EXPECT_EQ(r.tag().apduCount(), 1u);  // the second command never reached the tag
    EXPECT_TRUE(r.card().waitAbsent());
    EXPECT_FALSE(r.card().link().wantsPresent());
}

TEST(Rig, CardLiftedBeforeAnsweringLooksLikeAnEmptyAnswer) {
    // A vpcd quirk: the unanswered command is reported as a success with an
    // empty response, not as an error.
    rig::Rig r;
    Context c;
    Card card;
    ASSERT_EQ(card.connect(c, "Virtual PCD 00 00"), SCARD_S_SUCCESS) << r.diagnostics();
    r.tag().liftAfter(0);
    Bytes rsp;
    EXPECT_EQ(card.transmit(fromHex("FF CA 00 00 00"), rsp), SCARD_S_SUCCESS);
    EXPECT_TRUE(rsp.empty());
    EXPECT_TRUE(r.card().waitAbsent());
}

TEST(Rig, ScriptedUidAnswerThroughPcsc) {
    rig::Rig r;
    r.tag().setGetDataResponse(fromHex("01 02 63 00"));
    Context c;
    Card card;
    ASSERT_EQ(card.connect(c, "Virtual PCD 00 00"), SCARD_S_SUCCESS);
    EXPECT_EQ(card.tx("FF CA 00 00 00"), "01 02 63 00");
}

TEST(Rig, PcscdRestartBringsTheCardBack) {
    rig::Rig r;
    unsigned before = r.card().link().connections();
    r.restartPcscd();
    EXPECT_GT(r.card().link().connections(), before);
    Context c;
    Card card;
    ASSERT_EQ(card.connect(c, "Virtual PCD 00 00"), SCARD_S_SUCCESS) << r.diagnostics();
    EXPECT_EQ(card.tx("FF CA 00 00 00"), "04 a2 2b 6a 3c 5d 80 90 00");
}

TEST(Rig, CardStartsRemovedAndNtag216) {
    rig::RigOptions o;
    o.cardPresent = false;
    o.tag.type = vtag::TagType::Ntag216;
    rig::Rig r(o);
    Context c;
    {
        Card card;
        EXPECT_EQ(card.connect(c, "Virtual PCD 00 00"), LONG(SCARD_E_NO_SMARTCARD));
    }
    r.card().insert();
    Card card;
    ASSERT_EQ(card.connect(c, "Virtual PCD 00 00"), SCARD_S_SUCCESS);
    EXPECT_EQ(card.tx("FF B0 00 03 04"), "e1 10 6d 00 90 00");
}

TEST(Rig, NoPcscdLeftBehind) {
    pid_t pid = 0;
    {
        rig::Rig r;
        // pcscd runs; after the rig is gone, its process is gone too.
        pid = std::stoi(rig::readFile("/run/pcscd/pcscd.pid"));
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(rig::tcpPortListening(rig::kVpcdPort));
}

TEST(Process, CapturesOutputAndStatus) {
    rig::Process::Options o;
    o.argv = {"sh", "-c", "echo out; echo \"err $FOO\" >&2; exit 3"};
    o.env = {{"FOO", "bar"}};
    rig::Process p(o);
    EXPECT_EQ(p.wait(5s), 3);
    EXPECT_EQ(p.stdoutText(), "out\n");
    EXPECT_EQ(p.stderrText(), "err bar\n");
    o = {};
    o.argv = {"sleep", "30"};
    rig::Process q(o);
    EXPECT_TRUE(q.running());
    EXPECT_EQ(q.stop(), 128 + SIGTERM);
    o.argv = {"/nonexistent/program"};
    EXPECT_THROW(rig::Process{o}, std::runtime_error);
}

TEST(HttpClient, KeepAliveChunkedAndClose) {
    // A tiny server on a thread: three answers on one connection (length,
    // chunked, until close).
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string received;
    std::thread server([&] {
        int fd = ::accept(lfd, nullptr, nullptr);
        auto awaitRequests = [&](std::size_t n) {
            char buf[4096];
            auto count = [&] {
                std::size_t c = 0;
                for (std::size_t p = 0; (p = received.find("\r\n\r\n", p)) != std::string::npos; p += 4) ++c;
                return c;
            };
            while (count() < n) {
                ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got <= 0) return;
                received.append(buf, std::size_t(got));
            }
        };
        awaitRequests(1);
        std::string a1 =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 12\r\n\r\n{\"code\":200}";
        ::send(fd, a1.data(), a1.size(), 0);
        awaitRequests(3);  // the next two arrive pipelined
        std::string a2 =
            "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
            "4\r\n404 \r\n3\r\npag\r\n0\r\n\r\n"
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /getnfcid\r\nConnection: close\r\n\r\n"
            "<a href=\"/getnfcid\">Moved Permanently</a>.\n";
        ::send(fd, a2.data(), a2.size(), 0);
        ::close(fd);
    });
    rig::HttpClient http(ntohs(a.sin_port));
    auto r1 = http.get("/getnfcid", {{"Origin", "http://example.com"}});
    EXPECT_EQ(r1.status, 200);
    EXPECT_EQ(r1.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r1.body, "{\"code\":200}");
    http.sendRaw(http.buildRequest("GET", "/x", {}, "") +
                 http.buildRequest("POST", "/writenfc/", {}, rig::formEncode({{"data", "a b&c"}})));
    auto r2 = http.readResponse();
    EXPECT_EQ(r2.status, 404);
    EXPECT_EQ(r2.reason, "Not Found");
    EXPECT_EQ(r2.body, "404 pag");
    auto r3 = http.readResponse();
    EXPECT_EQ(r3.status, 301);
    EXPECT_EQ(r3.header("Location"), "/getnfcid");
    EXPECT_EQ(r3.body, "<a href=\"/getnfcid\">Moved Permanently</a>.\n");
    EXPECT_TRUE(http.waitClosed(2s));
    server.join();
    ::close(lfd);
    EXPECT_NE(received.find("GET /getnfcid HTTP/1.1\r\nHost: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(received.find("Origin: http://example.com\r\n"), std::string::npos);
    EXPECT_NE(http.buildRequest("POST", "/w", {}, rig::formEncode({{"data", "a b&c"}}))
                  .find("Content-Length: 12\r\n\r\ndata=a+b%26c"),
              std::string::npos);
}
