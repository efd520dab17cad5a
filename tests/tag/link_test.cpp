// VpcdLink against a fake vpcd driver (a listening socket in the test).
#include "virtual-tag/vpcd_link.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using vtag::Bytes;
using vtag::fromHex;
using vtag::toHex;

namespace {

// Plays the vpcd driver's side: listens on 127.0.0.1, accepts the tag.
class FakeDriver {
public:
    FakeDriver() { listen(0); }
    ~FakeDriver() {
        closeClient();
        if (lfd_ >= 0) ::close(lfd_);
    }
    void listen(std::uint16_t port) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(lfd_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    void stopListening() {
        ::close(lfd_);
        lfd_ = -1;
    }
    std::uint16_t port() const { return port_; }
    bool accept(std::chrono::milliseconds timeout = 5s) {
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) != 1) return false;
        cfd_ = ::accept(lfd_, nullptr, nullptr);
        return cfd_ >= 0;
    }
    void closeClient() {
        if (cfd_ >= 0) ::close(cfd_);
        cfd_ = -1;
    }
    void send(const Bytes& payload) {
        Bytes m = {std::uint8_t(payload.size() >> 8), std::uint8_t(payload.size())};
        m.insert(m.end(), payload.begin(), payload.end());
        ASSERT_EQ(::send(cfd_, m.data(), m.size(), MSG_NOSIGNAL), ssize_t(m.size()));
    }
    // The next message's payload, or nullopt on EOF/timeout.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 5s) {
        Bytes hdr(2);
        if (!readN(hdr, timeout)) return std::nullopt;
        Bytes payload((std::size_t(hdr[0]) << 8) | hdr[1]);
        if (!payload.empty() && !readN(payload, timeout)) return std::nullopt;
        return payload;
    }
    std::optional<Bytes> exchange(const Bytes& payload) {
        send(payload);
        return receive();
    }
    bool peerClosed(std::chrono::milliseconds timeout = 5s) {
        pollfd p{cfd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) != 1) return false;
        char c;
        return ::recv(cfd_, &c, 1, 0) <= 0;  // FIN or reset
    }

private:
    bool readN(Bytes& buf, std::chrono::milliseconds timeout) {
        std::size_t got = 0;
        while (got < buf.size()) {
            pollfd p{cfd_, POLLIN, 0};
            if (::poll(&p, 1, int(timeout.count())) != 1) return false;
            ssize_t n = ::recv(cfd_, buf.data() + got, buf.size() - got, 0);
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        return true;
    }
    int lfd_ = -1, cfd_ = -1;
    std::uint16_t port_ = 0;
};

vtag::VpcdLink::Options opts(std::uint16_t port) { return {"127.0.0.1", port, 20ms}; }

}  // namespace

TEST(VpcdLink, ControlMessagesAndApdus) {
    FakeDriver drv;
    vtag::Tag tag;
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start();
    ASSERT_TRUE(drv.accept());
    EXPECT_EQ(toHex(*drv.exchange({4})), toHex(tag.atr()));  // GET ATR
    drv.send({1});                                           // power on: no answer
    drv.send({2});                                           // reset: no answer
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFCA000000"))), "04 a2 2b 6a 3c 5d 80 90 00");
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6000404 03 00 FE 00"))), "90 00");
    EXPECT_TRUE(link.waitConnected(2s, 1));
    EXPECT_EQ(tag.apduCount(), 2u);
    EXPECT_EQ(link.connections(), 1u);
}

TEST(VpcdLink, RetriesUntilThePortListens) {
    FakeDriver drv;
    std::uint16_t port = drv.port();
    drv.stopListening();
    vtag::Tag tag;
    vtag::VpcdLink link(tag, opts(port));
    link.start();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(link.connected());
    drv.listen(port);
    ASSERT_TRUE(drv.accept());
    EXPECT_EQ(toHex(*drv.exchange({4})), toHex(tag.atr()));
}

TEST(VpcdLink, ReconnectsWhenTheDriverDropsTheLink) {
    FakeDriver drv;
    vtag::Tag tag;
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start();
    ASSERT_TRUE(drv.accept());
    drv.closeClient();  // pcscd restarted
    ASSERT_TRUE(drv.accept());
    EXPECT_EQ(toHex(*drv.exchange({4})), toHex(tag.atr()));
    EXPECT_EQ(link.connections(), 2u);
}

TEST(VpcdLink, RemoveAndPresent) {
    FakeDriver drv;
    vtag::Tag tag;
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start();
    ASSERT_TRUE(drv.accept());
    link.remove();
    EXPECT_TRUE(drv.peerClosed());
    EXPECT_FALSE(link.connected());
    drv.closeClient();
    EXPECT_FALSE(drv.accept(150ms));  // stays removed
    link.present();
    ASSERT_TRUE(drv.accept());
    EXPECT_EQ(toHex(*drv.exchange({4})), toHex(tag.atr()));
}

TEST(VpcdLink, StartRemoved) {
    FakeDriver drv;
    vtag::Tag tag;
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start(false);
    EXPECT_FALSE(drv.accept(150ms));
    link.present();
    EXPECT_TRUE(drv.accept());
}

TEST(VpcdLink, LiftedMidExchange) {
    FakeDriver drv;
    vtag::Tag tag;
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start();
    ASSERT_TRUE(drv.accept());
    tag.liftAfter(1);
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6000404 01 02 03 04"))), "90 00");  // answered
    EXPECT_FALSE(drv.receive(2s));                                                // then the link is gone
    EXPECT_TRUE(link.waitDisconnected(2s));
    EXPECT_FALSE(link.wantsPresent());
    drv.closeClient();
    EXPECT_FALSE(drv.accept(150ms));  // stays lifted
    link.present();
    EXPECT_TRUE(drv.accept());
}

TEST(VpcdLink, ChangeReportedWhenTheLinkEnds) {
    FakeDriver drv;
    vtag::Tag tag;
    std::optional<std::string> uri;
    tag.onChange([&](const std::optional<std::string>& u) { uri = u; });
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start();
    ASSERT_TRUE(drv.accept());
    drv.exchange(fromHex("FFD6000404 03 06 D1 01"));
    drv.exchange(fromHex("FFD6000504 02 55 04 61"));
    drv.exchange(fromHex("FFD6000604 FE 00 00 00"));
    drv.send({2});                   // reset from the reader ends the card session
    EXPECT_TRUE(drv.exchange({4}));  // the reset was handled before this
    EXPECT_EQ(uri, "https://a");
}

// The reader's power-on and reset activate the chip anew: an Ultralight C's
// lock bytes 2 and 3 take effect then, not when written.
TEST(VpcdLink, PowerOnAndResetActivateTheChip) {
    FakeDriver drv;
    vtag::Config config{vtag::TagType::UltralightC};
    config.nfcFormat = true;
    vtag::Tag tag(config);
    vtag::VpcdLink link(tag, opts(drv.port()));
    link.start();
    ASSERT_TRUE(drv.accept());
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6002804 04 00 00 00"))), "90 00");  // locks 10h-13h
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6001004 01 02 03 04"))), "90 00");  // not yet
    drv.send({1});                                                                // power on
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6001004 05 06 07 08"))), "63 00");
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6002804 08 00 00 00"))), "90 00");  // locks 14h-17h
    drv.send({2});                                                                // reset
    EXPECT_EQ(toHex(*drv.exchange(fromHex("FFD6001404 05 06 07 08"))), "63 00");
    EXPECT_EQ(toHex(tag.page(0x10)), "01 02 03 04");
}
