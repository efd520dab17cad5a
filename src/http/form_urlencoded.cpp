// The form reader (form.hpp) for application/x-www-form-urlencoded bodies.
#include "http/form.hpp"

#include "text/hex.hpp"

namespace http {
namespace {

// Form URL decoding: "+" is a space, "%XX" a byte. Nullopt on a malformed escape.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = text::hexDigitValue(s[i + 1]);
            const int lo = text::hexDigitValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// ---- application/x-www-form-urlencoded ----

void FormReader::feedUrlEncoded(std::string_view chunk) {
    if (chunk.size() > kUrlEncodedLimit - total_) {
        failOverLimit(std::nullopt);
        return;
    }
    total_ += chunk.size();
    for (;;) {
        const auto amp = chunk.find('&');
        if (amp == std::string_view::npos) {
            pair_.append(chunk);
            return;
        }
        if (pair_.empty()) {
            takePair(chunk.substr(0, amp));
        } else {
            pair_.append(chunk.substr(0, amp));
            takePair(pair_);
            pair_.clear();
        }
        chunk.remove_prefix(amp + 1);
    }
}

void FormReader::takePair(std::string_view pair) {
    if (pair.empty() || pair.find(';') != std::string_view::npos) return;
    const auto eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq));
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return;
    fields_.add(std::move(*name), std::move(*value));
}

}  // namespace http
