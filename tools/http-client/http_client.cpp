#include "http-client/http_client.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace httpc {
namespace {

// strerror's text, without its shared buffer: the bench drivers fail from many threads.
std::string errorText(int err) { return std::system_category().message(err); }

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

// A connected socket, or -1 with errno set.
int connectTo(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (gai != 0) {
        errno = gai == EAI_SYSTEM ? errno : EINVAL;
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd >= 0) {
        // Each write goes out at once: a request sent in pieces is not held
        // back until the previous piece is acknowledged, which would also add
        // delayed-ACK pauses to the benchmark figures.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == n) return v;
    return std::nullopt;
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
    std::string n = lower(name);
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (lower(k) == n) out.push_back(v);
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string formEncode(const Headers& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += percentEncode(k) + "=" + percentEncode(v);
    }
    return out;
}

HttpClient::HttpClient(std::uint16_t port, std::string host) : port_(port), host_(std::move(host)) {}

HttpClient::~HttpClient() { close(); }

HttpClient::HttpClient(HttpClient&& other) noexcept
    : port_(other.port_),
      host_(std::move(other.host_)),
      fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)) {}

void HttpClient::connect(Millis timeout) {
    close();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        fd_ = connectTo(host_, port_);
        if (fd_ >= 0) return;
        const int err = errno;
        if (Clock::now() >= deadline)
            throw HttpError("cannot connect to " + host_ + ":" + std::to_string(port_) + ": " + errorText(err));
        std::this_thread::sleep_for(Millis(10));
    }
}

void HttpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
}

std::string HttpClient::hostHeader() const { return host_ + ":" + std::to_string(port_); }

void HttpClient::sendRaw(std::string_view bytes, Millis timeout) {
    if (fd_ < 0) connect();
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int left = remainingMs(deadline);
            if (left == 0 || ::poll(&p, 1, left) == 0) throw HttpError("send: timed out");
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        throw HttpError("send: " + errorText(errno));
    }
}

bool HttpClient::fill(Clock::time_point deadline) {
    if (fd_ < 0) throw HttpError("not connected");
    char chunk[64 * 1024];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) throw HttpError("timed out waiting for the server");
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ECONNRESET) return false;
        throw HttpError("recv: " + errorText(errno));
    }
}

HttpResponse HttpClient::parseHead(Clock::time_point deadline, std::size_t& consumed) {
    HttpResponse r;
    std::size_t headEnd;
    while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline))
            throw HttpError(buf_.empty() ? "connection closed by the server before a response"
                                         : "connection closed inside the response head: " + buf_);
    }
    r.head = buf_.substr(0, headEnd + 4);
    std::size_t pos = 0;
    std::vector<std::string> lines;
    while (pos < headEnd) {
        std::size_t e = buf_.find("\r\n", pos);
        if (e > headEnd) e = headEnd;
        lines.push_back(buf_.substr(pos, e - pos));
        pos = e + 2;
    }
    if (lines.empty()) throw HttpError("empty response head");
    {
        const std::string& sl = lines[0];
        std::size_t s1 = sl.find(' ');
        if (s1 == std::string::npos || sl.rfind("HTTP/", 0) != 0) throw HttpError("bad status line: " + sl);
        std::size_t s2 = sl.find(' ', s1 + 1);
        r.version = sl.substr(0, s1);
        r.status = std::atoi(sl.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1).c_str());
        r.reason = s2 == std::string::npos ? "" : sl.substr(s2 + 1);
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string::npos) throw HttpError("bad header line: " + lines[i]);
        r.headers.emplace_back(lines[i].substr(0, colon), trim(std::string_view(lines[i]).substr(colon + 1)));
    }
    const auto connection = r.header("Connection");
    const bool keepAlive = connection && lower(*connection) == "keep-alive";
    r.closed = (connection && lower(*connection) == "close") || (r.version == "HTTP/1.0" && !keepAlive);
    consumed = headEnd + 4;
    return r;
}

HttpResponse HttpClient::readResponse(Millis timeout, bool noBody) {
    auto deadline = Clock::now() + timeout;
    std::size_t consumed = 0;
    HttpResponse r = parseHead(deadline, consumed);
    auto te = r.header("Transfer-Encoding");
    auto cl = r.header("Content-Length");
    if (noBody || (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304) {
        // no body
    } else if (te && lower(*te).find("chunked") != std::string::npos) {
        std::size_t p = consumed;
        for (;;) {
            std::size_t le;
            while ((le = buf_.find("\r\n", p)) == std::string::npos)
                if (!fill(deadline)) throw HttpError("connection closed inside a chunk size");
            std::size_t size = std::strtoul(buf_.substr(p, le - p).c_str(), nullptr, 16);
            p = le + 2;
            if (size == 0) {
                // trailers up to an empty line
                for (;;) {
                    while ((le = buf_.find("\r\n", p)) == std::string::npos)
                        if (!fill(deadline)) throw HttpError("connection closed inside the trailer");
                    bool empty = le == p;
                    p = le + 2;
                    if (empty) break;
                }
                break;
            }
            while (buf_.size() < p + size + 2)
                if (!fill(deadline)) throw HttpError("connection closed inside a chunk");
            r.body += buf_.substr(p, size);
            p += size + 2;
        }
        consumed = p;
    } else if (cl) {
        std::size_t len = std::strtoul(cl->c_str(), nullptr, 10);
        while (buf_.size() < consumed + len)
            if (!fill(deadline)) throw HttpError("connection closed inside the body");
        r.body = buf_.substr(consumed, len);
        consumed += len;
    } else {
        while (fill(deadline)) {}
        r.body = buf_.substr(consumed);
        consumed = buf_.size();
        r.closed = true;
    }
    r.raw = buf_.substr(0, consumed);
    buf_.erase(0, consumed);
    return r;
}

HttpResponse HttpClient::readHead(Millis timeout) {
    std::size_t consumed = 0;
    HttpResponse r = parseHead(Clock::now() + timeout, consumed);
    r.raw = buf_.substr(0, consumed);
    buf_.erase(0, consumed);
    return r;
}

std::optional<std::string> HttpClient::readChunk(Millis timeout) {
    auto deadline = Clock::now() + timeout;
    std::size_t le;
    while ((le = buf_.find("\r\n")) == std::string::npos)
        if (!fill(deadline)) throw HttpError("connection closed inside a chunk size");
    std::size_t size = std::strtoul(buf_.substr(0, le).c_str(), nullptr, 16);
    if (size == 0) {
        buf_.erase(0, le + 2);
        return std::nullopt;
    }
    while (buf_.size() < le + 2 + size + 2)
        if (!fill(deadline)) throw HttpError("connection closed inside a chunk");
    std::string chunk = buf_.substr(le + 2, size);
    buf_.erase(0, le + 2 + size + 2);
    return chunk;
}

std::string HttpClient::buildRequest(std::string_view method, std::string_view target, const Headers& headers,
                                     std::string_view body) const {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool hasHost = false, hasLength = false;
    for (const auto& [k, v] : headers) {
        std::string n = lower(k);
        hasHost |= n == "host";
        hasLength |= n == "content-length" || n == "transfer-encoding";
    }
    if (!hasHost) req += "Host: " + hostHeader() + "\r\n";
    for (const auto& [k, v] : headers) req.append(k).append(": ").append(v).append("\r\n");
    if (!hasLength && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    return req;
}

HttpResponse HttpClient::request(std::string_view method, std::string_view target, const Headers& headers,
                                 std::string_view body, Millis timeout) {
    if (fd_ < 0) connect();
    sendRaw(buildRequest(method, target, headers, body));
    return readResponse(timeout, method == "HEAD");
}

HttpResponse HttpClient::postForm(std::string_view target, const Headers& fields, const Headers& headers) {
    Headers h = headers;
    h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return request("POST", target, h, formEncode(fields));
}

HttpResponse HttpClient::exchange(std::string_view requestText, Millis timeout) {
    if (fd_ < 0) connect();
    sendRaw(requestText, timeout);
    HttpResponse r = readResponse(timeout);
    if (r.closed) close();
    return r;
}

bool HttpClient::waitClosed(Millis timeout, std::string* received) {
    auto deadline = Clock::now() + timeout;
    try {
        while (fill(deadline)) {}
    } catch (const HttpError&) {
        if (received) {
            *received += buf_;
            buf_.clear();
        }
        return false;
    }
    if (received) *received += buf_;
    close();
    return true;
}

EventStream::EventStream(std::uint16_t port, std::string_view target, const Headers& headers, std::string host)
    : http_(port, std::move(host)) {
    http_.sendRaw(http_.buildRequest("GET", target, headers, {}));
    head_ = http_.readHead();
}

Event EventStream::next(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t end;
        while ((end = text_.find("\n\n")) != std::string::npos) {
            std::string block = text_.substr(0, end + 1);
            text_.erase(0, end + 2);
            Event event;
            bool any = false;
            for (std::size_t pos = 0; pos < block.size();) {
                std::size_t eol = block.find('\n', pos);
                std::string_view line(block.data() + pos, eol - pos);
                pos = eol + 1;
                if (line.starts_with(":")) {
                    ++comments_;
                    continue;
                }
                auto colon = line.find(':');
                std::string_view field = line.substr(0, colon);
                std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
                if (value.starts_with(" ")) value.remove_prefix(1);
                if (field == "event") {
                    event.name = value;
                    any = true;
                } else if (field == "data") {
                    if (any && !event.data.empty()) event.data += '\n';
                    event.data += value;
                    any = true;
                }
            }
            if (!any) continue;
            if (event.name.empty()) event.name = "message";
            return event;
        }
        const int left = remainingMs(deadline);
        if (left == 0) throw HttpError("timed out waiting for an event");
        std::optional<std::string> chunk = http_.readChunk(Millis(left));
        if (!chunk) throw HttpError("the event stream ended");
        text_ += *chunk;
    }
}

HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body) {
    HttpClient c(port);
    return c.request(method, target, headers, body);
}

}  // namespace httpc
