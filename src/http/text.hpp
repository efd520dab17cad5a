// Small text helpers shared by the HTTP layer: one rule each for white space,
// hexadecimal digits and UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace http {

// Without HTTP's optional white space (space and tab) at either end.
std::string_view trimOws(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// One UTF-8 sequence at the front of `text`: its code point and length, or
// length 0 when the first bytes are not a valid, shortest-form sequence (or
// `text` is empty).
struct Utf8Char {
    char32_t cp = 0;
    std::size_t len = 0;
};
Utf8Char decodeUtf8(std::string_view text);

}  // namespace http
