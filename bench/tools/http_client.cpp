#include "http_client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == n) return v;
    return std::nullopt;
}

Connection::Connection(Connection&& other) noexcept
    : host_(std::move(other.host_)), port_(other.port_), fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)) {}

void Connection::open(Millis timeout) {
    close();
    auto deadline = Clock::now() + timeout;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1) throw HttpError("bad address " + host_);
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw HttpError(std::string("socket: ") + std::strerror(errno));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            return;
        }
        int err = errno;
        ::close(fd);
        if (Clock::now() >= deadline) throw HttpError(std::string("connect: ") + std::strerror(err));
        std::this_thread::sleep_for(Millis(20));
    }
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
}

void Connection::send(std::string_view bytes, Millis timeout) {
    if (fd_ < 0) open();
    auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int left = remainingMs(deadline);
            if (left == 0 || ::poll(&p, 1, left) == 0) throw HttpError("send: timeout");
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        throw HttpError(std::string("send: ") + std::strerror(errno));
    }
}

bool Connection::fill(Clock::time_point deadline) {
    char chunk[64 * 1024];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int left = remainingMs(deadline);
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) throw HttpError("read: timeout");
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ECONNRESET) return false;
        throw HttpError(std::string("recv: ") + std::strerror(errno));
    }
}

Response Connection::read(Millis timeout, bool headOnly) {
    if (fd_ < 0) throw HttpError("read: not connected");
    auto deadline = Clock::now() + timeout;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) throw HttpError("connection closed before a whole response head");
    }
    std::string head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);

    Response res;
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) throw HttpError("bad status line: " + statusLine);
    res.status = std::atoi(statusLine.c_str() + 9);
    bool http10 = statusLine.compare(0, 8, "HTTP/1.0") == 0;
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) throw HttpError("bad header line: " + line);
        res.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }
    auto connection = res.header("Connection");
    res.closed = (connection && lower(*connection) == "close") || (http10 && !(connection && lower(*connection) == "keep-alive"));

    bool bodyless = headOnly || res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    if (bodyless) return res;
    auto te = res.header("Transfer-Encoding");
    if (te && lower(*te).find("chunked") != std::string::npos) {
        for (;;) {
            std::size_t e;
            while ((e = buf_.find("\r\n")) == std::string::npos)
                if (!fill(deadline)) throw HttpError("closed inside a chunked body");
            std::size_t size = std::stoul(buf_.substr(0, e), nullptr, 16);
            buf_.erase(0, e + 2);
            while (buf_.size() < size + 2)
                if (!fill(deadline)) throw HttpError("closed inside a chunk");
            res.body.append(buf_, 0, size);
            buf_.erase(0, size + 2);
            if (size == 0) break;
        }
        return res;
    }
    if (auto cl = res.header("Content-Length")) {
        std::size_t size = std::stoul(*cl);
        while (buf_.size() < size)
            if (!fill(deadline)) throw HttpError("closed inside a body");
        res.body = buf_.substr(0, size);
        buf_.erase(0, size);
        return res;
    }
    // Body up to the close.
    while (fill(deadline)) {
    }
    res.body = std::move(buf_);
    buf_.clear();
    res.closed = true;
    return res;
}

Response Connection::roundTrip(std::string_view request, Millis timeout) {
    if (fd_ < 0) open();
    send(request, timeout);
    Response res = read(timeout);
    if (res.closed) close();
    return res;
}

bool Connection::waitClosed(Millis timeout) {
    if (fd_ < 0) return true;
    auto deadline = Clock::now() + timeout;
    try {
        while (fill(deadline)) {
        }
    } catch (const HttpError&) {
        return false;
    }
    close();
    return true;
}

std::string getRequest(std::string_view target, std::string_view host, std::string_view extraHeaders) {
    std::string r = "GET ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n").append(extraHeaders).append("\r\n");
    return r;
}

std::string preflightRequest(std::string_view target, std::string_view host) {
    std::string r = "OPTIONS ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host).append(
        "\r\nOrigin: http://page.example\r\nAccess-Control-Request-Method: POST\r\n\r\n");
    return r;
}

std::string formPost(std::string_view target, std::string_view host, std::string_view body,
                     std::string_view extraHeaders) {
    std::string r = "POST ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host);
    r.append("\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
    r.append(std::to_string(body.size())).append("\r\n").append(extraHeaders).append("\r\n").append(body);
    return r;
}

std::string multipartPost(std::string_view target, std::string_view host, std::string_view field,
                          std::string_view value, std::string_view extraHeaders) {
    const std::string boundary = "----benchBoundary7MA4YWxkTrZu0gW";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body.append(field).append("\"\r\n\r\n").append(value).append("\r\n--" + boundary + "--\r\n");
    std::string r = "POST ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host);
    r.append("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: ");
    r.append(std::to_string(body.size())).append("\r\n").append(extraHeaders).append("\r\n").append(body);
    return r;
}

std::uint64_t raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur;
}

}  // namespace bench
