#include "http/duration.hpp"

#include <cstdint>

namespace http {
namespace {

// Decimal digits of v, appended.
void appendDecimal(std::string& out, std::uint64_t v) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(p, static_cast<std::size_t>(end - p));
}

// Decimal `v` scaled down by 10^prec, appended: "12.5" for (125, 1), "2" for (2000, 3).
void appendFixedPoint(std::string& out, std::uint64_t v, int prec) {
    std::uint64_t scale = 1;
    for (int i = 0; i < prec; ++i) scale *= 10;
    appendDecimal(out, v / scale);
    std::uint64_t frac = v % scale;
    if (frac == 0) return;
    char digits[20];
    for (int i = prec - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    int n = prec;
    while (digits[n - 1] == '0') --n;
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
}

}  // namespace

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
    const std::int64_t n = d.count();
    if (n == 0) {
        out += "0s";
        return;
    }
    // Magnitude as unsigned so that the most negative value stays representable.
    const std::uint64_t u = n < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    if (n < 0) out += '-';
    if (u < 1'000) {
        appendDecimal(out, u);
        out += "ns";
    } else if (u < 1'000'000) {
        appendFixedPoint(out, u, 3);
        out += "\u00b5s";
    } else if (u < 1'000'000'000) {
        appendFixedPoint(out, u, 6);
        out += "ms";
    } else {
        const std::uint64_t secs = u / 1'000'000'000;
        const std::uint64_t mins = secs / 60;
        if (mins >= 60) {
            appendDecimal(out, mins / 60);
            out += 'h';
        }
        if (mins > 0) {
            appendDecimal(out, mins % 60);
            out += 'm';
        }
        appendFixedPoint(out, (secs % 60) * 1'000'000'000 + u % 1'000'000'000, 9);
        out += 's';
    }
}

std::string formatDuration(std::chrono::nanoseconds d) {
    std::string out;
    appendDuration(out, d);
    return out;
}

std::string formatLatency(std::chrono::nanoseconds d) {
    if (d > std::chrono::minutes(1)) d = std::chrono::duration_cast<std::chrono::seconds>(d);
    return formatDuration(d);
}

}  // namespace http
