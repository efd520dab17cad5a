// TCP port numbers as people write them in addresses and settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// A port of 1 to 5 decimal digits, at most 65535 (0 included: the caller
// decides whether it may listen there); none for anything else (signs,
// spaces, an empty text).
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace text
