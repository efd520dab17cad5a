#include "http/percent.hpp"

#include "text/hex.hpp"

#include <cstring>

namespace http {

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The runs between escapes are copied whole: most paths have none.
    for (std::size_t i = 0;;) {
        const std::size_t escape = text.find('%', i);
        out.append(text.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
        if (escape == std::string_view::npos) return out;
        if (escape + 2 >= text.size()) return std::nullopt;
        const int hi = text::hexDigitValue(text[escape + 1]), lo = text::hexDigitValue(text[escape + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i = escape + 3;
    }
}

std::string percentEncodePath(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            text::appendHexByte(out, c, text::HexCase::Upper);
        }
    }
    return out;
}

}  // namespace http
