// Base64 (the standard alphabet A-Z a-z 0-9 + /, with = padding): bytes in
// JSON, where a string must be text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Four characters per three bytes, the last group padded with "=" or "==";
// empty for no bytes.
std::string encodeBase64(std::span<const std::uint8_t> bytes);

// The bytes of `text`, or none when it is not base64 as encodeBase64 writes
// it: a length that is not a multiple of four, a character outside the
// alphabet (whitespace and line breaks included), padding missing, misplaced
// or more than two, or bits left over in the last character that are not
// zero. Strict so that every byte string has one text and nothing the page
// meant is silently dropped.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace text
