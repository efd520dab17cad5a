#include "hostile/wire.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace hostile {

void Conn::queue(std::string bytes) {
    own = std::move(bytes);
    pending = own;
}

Conn connectTo(const std::string& host, std::uint16_t port) {
    Conn c;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        c.error = EINVAL;
        return c;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        c.error = errno;
        return c;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        c.error = errno;
        ::close(fd);
        return c;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    c.fd = fd;
    return c;
}

void closeAll(std::vector<Conn>& conns) {
    for (auto& c : conns) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }
}

namespace {

void receive(Conn& c) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.receivedBytes += static_cast<std::uint64_t>(n);
            if (c.in.size() < kKeptAnswerBytes)
                c.in.append(buf, std::min(static_cast<std::size_t>(n), kKeptAnswerBytes - c.in.size()));
            continue;
        }
        if (n == 0) {
            c.peerClosed = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.reset = true;
            c.error = errno;
        }
        return;
    }
}

void transmit(Conn& c, const Refill& refill) {
    for (;;) {
        if (c.pending.empty() && !refill(c)) return;
        if (c.pending.empty()) return;
        ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.sentBytes += static_cast<std::uint64_t>(n);
            c.pending.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.reset = true;
            c.error = errno;
        }
        return;
    }
}

}  // namespace

void pump(std::vector<Conn>& conns, Clock::time_point until, const Refill& refill, const std::function<bool()>& done,
          bool stopOnAnswer) {
    std::vector<pollfd> fds;
    std::vector<Conn*> which;
    // Connections that have nothing left to send are only watched for answers.
    std::vector<bool> drained(conns.size(), false);
    while (!done() && Clock::now() < until) {
        fds.clear();
        which.clear();
        for (std::size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            if (!c.open()) continue;
            bool sending = !drained[i] && !(stopOnAnswer && c.receivedBytes > 0);
            fds.push_back({c.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0});
            which.push_back(&c);
        }
        if (fds.empty()) return;
        int n = ::poll(fds.data(), fds.size(), 10);
        if (n <= 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            Conn& c = *which[k];
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) receive(c);
            if (c.open() && (fds[k].revents & POLLOUT) && !(stopOnAnswer && c.receivedBytes > 0)) {
                transmit(c, refill);
                if (c.pending.empty()) drained[static_cast<std::size_t>(&c - conns.data())] = true;
            }
        }
    }
}

int statusOf(const Conn& c) {
    // "HTTP/1.1 NNN ..."
    if (c.in.size() < 12 || c.in.compare(0, 5, "HTTP/") != 0 || c.in.find("\r\n") == std::string::npos) return 0;
    return std::atoi(c.in.c_str() + 9);
}

bool answerComplete(const Conn& c, std::string* body) {
    const auto end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = c.in.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const auto at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) return c.peerClosed;
    const std::size_t length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    if (c.in.size() - end - 4 < length) return false;
    if (body) *body = c.in.substr(end + 4, length);
    return true;
}

namespace {

std::uint64_t statusValue(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t len = std::char_traits<char>::length(key);
    while (std::getline(f, line))
        if (line.compare(0, len, key) == 0) return std::strtoull(line.c_str() + len, nullptr, 10);
    return 0;
}

}  // namespace

std::uint64_t rssKiB(pid_t pid) { return statusValue(pid, "VmRSS:"); }
std::uint64_t hwmKiB(pid_t pid) { return statusValue(pid, "VmHWM:"); }

double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    // The command name may hold spaces: the fields are counted after its closing parenthesis;
    // utime and stime are fields 14 and 15, the 12th and 13th after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) rest >> skip;
    unsigned long long user = 0, system = 0;
    rest >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool resetPeak(pid_t pid) {
    std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
    if (!f) return false;
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256];
            ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            out[std::atoi(e->d_name)] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
        }
        ::closedir(d);
    }
    return out;
}

PeakSampler::PeakSampler(pid_t pid, Millis period, std::uint64_t guardKiB)
    : pid_(pid), period_(period), guardKiB_(guardKiB) {
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            const std::uint64_t rss = rssKiB(pid_);
            if (rss > peak_.load()) peak_ = rss;
            if (rss > guardKiB_) over_ = true;
            std::this_thread::sleep_for(period_);
        }
    });
}

PeakSampler::~PeakSampler() {
    stop_ = true;
    thread_.join();
}

}  // namespace hostile
