// The commands the virtual tag received, read from its log as it grows: the
// tag prints each exchange ("c-apdu: ff b0 00 03 10", then "r-apdu: ...")
// before it answers, so once an operation has its last answer every command
// of it is in the log. Whoever sent them, pcsc-loop or the service, is told
// by when the log is read: right after each operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Command = std::vector<std::uint8_t>;

class TagLog {
public:
    // Opens the log and skips what it holds already; nullopt when it cannot be opened.
    static std::optional<TagLog> open(const std::string& path);
    TagLog(TagLog&& other) noexcept;
    TagLog& operator=(TagLog&&) = delete;
    TagLog(const TagLog&) = delete;
    TagLog& operator=(const TagLog&) = delete;
    ~TagLog();

    // The commands logged since the last call, in order.
    std::vector<Command> next();

private:
    explicit TagLog(int fd) : fd_(fd) {}

    int fd_;
    std::string partial_;  // a line not ended yet
};

}  // namespace bench
