#include "virtual-tag/vpcd_link.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vtag {

namespace {

// Reads exactly n bytes; false on EOF or error.
bool readAll(int fd, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r > 0) {
            got += std::size_t(r);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool sendMessage(int fd, const Bytes& payload) {
    std::vector<std::uint8_t> msg;
    msg.reserve(payload.size() + 2);
    msg.push_back(std::uint8_t(payload.size() >> 8));
    msg.push_back(std::uint8_t(payload.size()));
    msg.insert(msg.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < msg.size()) {
        ssize_t r = ::send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += std::size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

VpcdLink::VpcdLink(Tag& tag) : VpcdLink(tag, Options{}) {}

VpcdLink::VpcdLink(Tag& tag, Options options) : tag_(tag), options_(std::move(options)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd: " + std::system_category().message(errno));
}

VpcdLink::~VpcdLink() {
    stop();
    ::close(wakeFd_);
}

void VpcdLink::start(bool present) {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    stop_ = false;
    wantPresent_ = present;
    thread_ = std::thread([this] { run(); });
}

void VpcdLink::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        stop_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard lock(mutex_);
    running_ = false;
}

void VpcdLink::present() {
    {
        std::lock_guard lock(mutex_);
        wantPresent_ = true;
    }
    wake();
}

void VpcdLink::remove() {
    {
        std::lock_guard lock(mutex_);
        wantPresent_ = false;
    }
    wake();
    waitDisconnected(std::chrono::seconds(2));
}

bool VpcdLink::wantsPresent() const {
    std::lock_guard lock(mutex_);
    return wantPresent_;
}

bool VpcdLink::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

bool VpcdLink::waitConnected(std::chrono::milliseconds timeout, unsigned atrRequests) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connected_ && atrOnConnection_ >= atrRequests; });
}

bool VpcdLink::waitDisconnected(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !connected_ && !active_; });
}

unsigned VpcdLink::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void VpcdLink::onEvent(std::function<void(std::string_view)> callback) {
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(callback);
}

void VpcdLink::event(std::string_view text) {
    std::function<void(std::string_view)> cb;
    {
        std::lock_guard lock(mutex_);
        cb = onEvent_;
    }
    if (cb) cb(text);
}

void VpcdLink::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
    changed_.notify_all();
}

int VpcdLink::connectOnce() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string port = std::to_string(options_.port);
    if (::getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

void VpcdLink::run() {
    bool announcedWait = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || wantPresent_; });
            if (stop_) return;
            active_ = true;  // connecting: remove() waits until this ends
        }
        std::uint64_t drain;
        while (::read(wakeFd_, &drain, sizeof drain) > 0) {}
        int fd = connectOnce();
        if (fd < 0) {
            {
                std::lock_guard lock(mutex_);
                active_ = false;
            }
            changed_.notify_all();
            if (!announcedWait) {
                event("waiting for the reader driver on " + options_.host + ":" + std::to_string(options_.port));
                announcedWait = true;
            }
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, options_.retry, [&] { return stop_ || !wantPresent_; });
            continue;
        }
        announcedWait = false;
        {
            std::lock_guard lock(mutex_);
            connected_ = true;
            atrOnConnection_ = 0;
            ++connections_;
        }
        changed_.notify_all();
        event("connected to " + options_.host + ":" + std::to_string(options_.port) + " (card on the reader)");
        bool lifted = !serve(fd);
        {
            std::unique_lock lock(mutex_);
            bool onPurpose = !wantPresent_ || stop_;
            lock.unlock();
            if (onPurpose && !lifted) liftNow(fd);  // removed: reset the link too
        }
        ::close(fd);
        bool removedOnPurpose;
        {
            std::lock_guard lock(mutex_);
            connected_ = false;
            active_ = false;
            if (lifted) wantPresent_ = false;
            removedOnPurpose = !wantPresent_ || stop_;
        }
        changed_.notify_all();
        tag_.sessionEnd();
        if (lifted) {
            event("card lifted (scripted)");
        } else if (removedOnPurpose) {
            event("card removed");
        } else {
            event("link closed by the reader driver; reconnecting");
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, options_.retry, [&] { return stop_ || !wantPresent_; });
        }
    }
}

// Lifting the card resets the connection at once: with a plain close (FIN)
// the vpcd driver would take the next APDU's missing answer for an empty
// response and report success; after a reset its send fails and
// SCardTransmit reports an error, as with a card gone from a real reader.
// The reset must reach the driver before the next command does, so there is
// no waiting for acknowledgements here; the response just sent is only
// given time to leave the send queue (a reset discards unsent data; on the
// loopback it has normally left when send() returns).
void VpcdLink::liftNow(int fd) {
    for (int i = 0; i < 50; ++i) {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent == 0) break;
        ::usleep(200);
    }
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

bool VpcdLink::serve(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_ || !wantPresent_) return true;
        }
        fds[0].revents = fds[1].revents = 0;
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (fds[1].revents) {
            std::uint64_t drain;
            while (::read(wakeFd_, &drain, sizeof drain) > 0) {}
            continue;  // re-check the wanted state
        }
        if (!fds[0].revents) continue;
        std::uint8_t hdr[2];
        if (!readAll(fd, hdr, 2)) return true;
        std::size_t len = std::size_t(hdr[0]) << 8 | hdr[1];
        Bytes payload(len);
        if (len && !readAll(fd, payload.data(), len)) return true;
        if (len == 0) continue;
        if (len == 1) {
            switch (payload[0]) {
                case 0:
                    event("power off");
                    tag_.sessionEnd();
                    break;
                case 1:
                    event("power on");
                    tag_.activate();
                    break;
                case 2:
                    event("reset");
                    tag_.sessionEnd();
                    break;
                case 4: {
                    if (!sendMessage(fd, tag_.atr())) return true;
                    {
                        std::lock_guard lock(mutex_);
                        ++atrOnConnection_;
                    }
                    changed_.notify_all();
                    break;
                }
                default: break;  // unknown control message: no answer
            }
            continue;
        }
        vtag::Reply reply = tag_.exchange(payload);
        if (reply.response && !sendMessage(fd, *reply.response)) return true;
        if (reply.lift) {
            liftNow(fd);
            return false;
        }
    }
}

}  // namespace vtag
