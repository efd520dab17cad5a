#include "http/percent.hpp"

#include "text/hex.hpp"

#include <cstring>

namespace http {

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = text::hexDigitValue(text[i + 1]), lo = text::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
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
