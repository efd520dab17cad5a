// UTF-8 decoding, one rule for the JSON writer, the quoting of the console
// and the widths of the request log line.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// One UTF-8 sequence at the front of `text`: its code point and length, or
// length 0 when the first bytes are not a valid, shortest-form sequence (or
// `text` is empty).
struct Utf8Char {
    char32_t cp = 0;
    std::size_t len = 0;
};
Utf8Char decodeUtf8(std::string_view text);

// Number of characters in a UTF-8 text; each byte of an invalid sequence counts as one.
std::size_t characterCount(std::string_view text);

}  // namespace text
