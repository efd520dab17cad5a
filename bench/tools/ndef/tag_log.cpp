#include "ndef/tag_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace bench {
namespace {

constexpr std::string_view kCommandLine = "c-apdu: ";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "ff b0 00 03 10" into its bytes; what is not a pair of hex digits ends it.
Command parseCommand(std::string_view hex) {
    Command bytes;
    for (std::size_t i = 0; i + 2 <= hex.size(); i += 3) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace

std::optional<TagLog> TagLog::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    TagLog log(fd);
    log.next();
    return log;
}

TagLog::TagLog(TagLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)), partial_(std::move(other.partial_)) {}

TagLog::~TagLog() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<Command> TagLog::next() {
    std::vector<Command> commands;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        partial_.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t start = 0;
    for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
        const std::string_view line(partial_.data() + start, end - start);
        if (line.substr(0, kCommandLine.size()) == kCommandLine) {
            commands.push_back(parseCommand(line.substr(kCommandLine.size())));
        }
        start = end + 1;
    }
    partial_.erase(0, start);
    return commands;
}

}  // namespace bench
