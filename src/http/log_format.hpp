// Console texts of the HTTP layer: the request log line, the engine notices, the
// date/time stamps and the helpers they are built from. Pure functions, no I/O:
// callers decide where and when a text is written. (Durations: duration.hpp;
// quoting: text/quote.hpp.)
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Tag of the request log line and of the engine notices.
inline constexpr std::string_view kLogTag = "[nfc-bridge]";
inline constexpr std::string_view kDebugTag = "[nfc-bridge-debug]";

// Number of characters in a UTF-8 text; each byte of an invalid sequence counts as one.
std::size_t displayWidth(std::string_view text);

// Pad with spaces to `width` characters: right-aligned (spaces first) or
// left-aligned (spaces after). A longer text is returned whole.
std::string alignRight(std::string_view text, std::size_t width);
std::string alignLeft(std::string_view text, std::size_t width);
void appendAligned(std::string& out, std::string_view text, std::size_t width, bool right);

// Colour sequences of the request log line.
std::string_view statusColor(int status);
std::string_view methodColor(std::string_view method);
inline constexpr std::string_view kResetColor = "\x1b[0m";

// Colours go on only for a terminal whose TERM (null when unset) is not "dumb".
bool useColors(bool isTerminal, const char* term);

// "YYYY/MM/DD - HH:MM:SS", the time of the request log line.
std::string logTimestamp(const std::tm& t);

// "YYYY/MM/DD HH:MM:SS", the stamp of the fatal line and the accept-error lines.
std::string dateTimeStamp(const std::tm& t);

// dateTimeStamp(t) + " " + text + "\n".
std::string stampedLine(const std::tm& t, std::string_view text);

struct LogLine {
    std::tm time{};  // local time the request finished
    int status = 0;
    std::chrono::nanoseconds latency{0};
    std::string client;  // peer IP address without port
    std::string method;
    std::string path;                 // decoded path, plus "?query" when there is one
    std::vector<std::string> errors;  // one "Error #NN: ..." line each
    bool colors = false;
};

// The request log line with its line end, followed by one "Error #%02d: %s\n"
// line per error, numbered from 1, the error's console controls escaped
// (text::escapeControls).
std::string requestLogLine(const LogLine& line);
// The same, appended to `out`.
void appendRequestLogLine(std::string& out, const LogLine& line);

// "[nfc-bridge-debug] GET    /getnfcid                 --> main.getNfcCidHandler (4 handlers)\n"
std::string routeNotice(std::string_view method, std::string_view path, std::string_view handler, std::size_t steps);

// "[nfc-bridge-debug] " + text + "\n"
std::string debugLine(std::string_view text);

// "[nfc-bridge-debug] [ERROR] " + text + "\n"
std::string errorNotice(std::string_view text);

}  // namespace http
