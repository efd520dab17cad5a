#include "http/log_format.hpp"

#include <cstdio>

#include "http/duration.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace http {
namespace {

// "%02d" of v, appended. The stamps are written for every request: no printf.
void appendTwoDigits(std::string& out, int v) {
    if (v >= 0 && v <= 99) {
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    out += buf;
}

// "%04d/%02d/%02d" of the date, appended.
void appendDate(std::string& out, const std::tm& t) {
    const int year = t.tm_year + 1900;
    if (year >= 0 && year <= 9999) {
        appendTwoDigits(out, year / 100);
        appendTwoDigits(out, year % 100);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d", year);
        out += buf;
    }
    out += '/';
    appendTwoDigits(out, t.tm_mon + 1);
    out += '/';
    appendTwoDigits(out, t.tm_mday);
}

// "%02d:%02d:%02d" of the time of day, appended.
void appendTime(std::string& out, const std::tm& t) {
    appendTwoDigits(out, t.tm_hour);
    out += ':';
    appendTwoDigits(out, t.tm_min);
    out += ':';
    appendTwoDigits(out, t.tm_sec);
}

}  // namespace

std::size_t displayWidth(std::string_view text) { return text::characterCount(text); }

void appendAligned(std::string& out, std::string_view text, std::size_t width, bool right) {
    const std::size_t w = displayWidth(text);
    const std::size_t pad = w < width ? width - w : 0;
    if (right) out.append(pad, ' ');
    out.append(text);
    if (!right) out.append(pad, ' ');
}

std::string alignRight(std::string_view text, std::size_t width) {
    const std::size_t w = displayWidth(text);
    std::string out(w < width ? width - w : 0, ' ');
    out.append(text);
    return out;
}

std::string alignLeft(std::string_view text, std::size_t width) {
    const std::size_t w = displayWidth(text);
    std::string out(text);
    if (w < width) out.append(width - w, ' ');
    return out;
}

std::string_view statusColor(int status) {
    if (status >= 200 && status < 300) return "\x1b[97;42m";
    if (status >= 300 && status < 400) return "\x1b[90;47m";
    if (status >= 400 && status < 500) return "\x1b[90;43m";
    return "\x1b[97;41m";
}

std::string_view methodColor(std::string_view method) {
    if (method == "GET") return "\x1b[97;44m";
    if (method == "POST") return "\x1b[97;46m";
    if (method == "PUT") return "\x1b[90;43m";
    if (method == "DELETE") return "\x1b[97;41m";
    if (method == "PATCH") return "\x1b[97;42m";
    if (method == "HEAD") return "\x1b[97;45m";
    if (method == "OPTIONS") return "\x1b[90;47m";
    return kResetColor;
}

bool useColors(bool isTerminal, const char* term) {
    return isTerminal && !(term != nullptr && std::string_view(term) == "dumb");
}

std::string logTimestamp(const std::tm& t) {
    std::string out;
    out.reserve(24);
    appendDate(out, t);
    out += " - ";
    appendTime(out, t);
    return out;
}

std::string dateTimeStamp(const std::tm& t) {
    std::string out;
    out.reserve(24);
    appendDate(out, t);
    out += ' ';
    appendTime(out, t);
    return out;
}

std::string stampedLine(const std::tm& t, std::string_view text) {
    std::string out = dateTimeStamp(t);
    out += ' ';
    out.append(text);
    out += '\n';
    return out;
}

std::string requestLogLine(const LogLine& line) {
    std::string out;
    appendRequestLogLine(out, line);
    return out;
}

void appendRequestLogLine(std::string& out, const LogLine& line) {
    const std::string_view statusOn = line.colors ? statusColor(line.status) : "";
    const std::string_view methodOn = line.colors ? methodColor(line.method) : "";
    const std::string_view reset = line.colors ? kResetColor : "";

    out.reserve(out.size() + 128 + line.path.size());
    out.append(kLogTag).append(" ");
    {
        // The stamp changes once a second: kept per thread with the time it shows.
        thread_local std::tm shown{};
        thread_local std::string stamp;
        const std::tm& t = line.time;
        if (stamp.empty() || t.tm_sec != shown.tm_sec || t.tm_min != shown.tm_min || t.tm_hour != shown.tm_hour ||
            t.tm_mday != shown.tm_mday || t.tm_mon != shown.tm_mon || t.tm_year != shown.tm_year) {
            stamp = logTimestamp(t);
            shown = t;
        }
        out.append(stamp);
    }
    out.append(" |").append(statusOn).append(" ");
    if (line.status >= 100 && line.status <= 999) {
        out += static_cast<char>('0' + line.status / 100);
        out += static_cast<char>('0' + line.status / 10 % 10);
        out += static_cast<char>('0' + line.status % 10);
    } else {
        appendAligned(out, std::to_string(line.status), 3, true);
    }
    out.append(" ").append(reset);
    out.append("| ");
    {
        thread_local std::string latency;
        latency.clear();
        auto d = line.latency;
        if (d > std::chrono::minutes(1)) d = std::chrono::duration_cast<std::chrono::seconds>(d);
        appendDuration(latency, d);
        appendAligned(out, latency, 13, true);
    }
    out.append(" | ");
    appendAligned(out, line.client, 15, true);
    out.append(" |").append(methodOn).append(" ");
    appendAligned(out, line.method, 7, false);
    out.append(" ").append(reset).append(" ");
    text::appendQuoted(out, line.path);
    out.append("\n");
    for (std::size_t i = 0; i < line.errors.size(); ++i) {
        out.append("Error #");
        appendTwoDigits(out, static_cast<int>(i + 1));
        out.append(": ");
        // Errors carry outside text (an Origin, a Host): its controls escaped.
        text::appendEscapedControls(out, line.errors[i]);
        out.append("\n");
    }
}

std::string routeNotice(std::string_view method, std::string_view path, std::string_view handler, std::size_t steps) {
    std::string out(kDebugTag);
    out.append(" ").append(alignLeft(method, 6)).append(" ").append(alignLeft(path, 25));
    out.append(" --> ").append(handler).append(" (").append(std::to_string(steps)).append(" handlers)\n");
    return out;
}

std::string debugLine(std::string_view text) {
    std::string out(kDebugTag);
    out.append(" ").append(text).append("\n");
    return out;
}

std::string errorNotice(std::string_view text) {
    std::string out(kDebugTag);
    out.append(" [ERROR] ").append(text).append("\n");
    return out;
}

}  // namespace http