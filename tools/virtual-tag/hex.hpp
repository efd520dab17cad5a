// Hexadecimal text of bytes, both ways.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtag {

using Bytes = std::vector<std::uint8_t>;

// "04 a2 2b" style (lowercase, separated by `sep`).
std::string toHex(std::span<const std::uint8_t> bytes, std::string_view sep = " ");
// Parses hexadecimal digits; spaces, ':' and '-' are ignored. Throws
// std::invalid_argument on an odd digit count or a non-hex character.
Bytes fromHex(std::string_view text);

}  // namespace vtag
