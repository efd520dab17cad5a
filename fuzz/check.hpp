// Helpers shared by the fuzz targets: a property check that stops the run with
// a message, and an independent UTF-8 decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, what)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "\nproperty violated at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__, \
                         std::string(what).c_str(), #cond);                                        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// The code point of the valid UTF-8 sequence at the start of s and its length,
// or none when the bytes there are not one (overlong forms, surrogates and
// values above U+10FFFF are not valid).
struct Utf8 {
    char32_t cp;
    std::size_t len;
};

inline std::optional<Utf8> utf8At(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = u(0);
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (lead < 0x80) return Utf8{lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        len = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else
        return std::nullopt;
    if (s.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if ((u(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (u(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8{cp, len};
}

inline bool validUtf8(std::string_view s) {
    while (!s.empty()) {
        auto d = utf8At(s);
        if (!d) return false;
        s.remove_prefix(d->len);
    }
    return true;
}

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text with every byte that does not start a valid sequence replaced by U+FFFD.
inline std::string replaceInvalid(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        if (auto d = utf8At(s)) {
            out.append(s.substr(0, d->len));
            s.remove_prefix(d->len);
        } else {
            appendUtf8(out, 0xFFFD);
            s.remove_prefix(1);
        }
    }
    return out;
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace fuzz
