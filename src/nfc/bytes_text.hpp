// Console and result renderings of numbers and byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nfc {

// Lowercase hex without leading zeros ("%x"): 0 -> "0", 0x8010000c -> "8010000c".
std::string hexNumber(std::uint32_t value);

// Two lowercase hex digits per byte, separated by single spaces ("% x");
// empty for no bytes.
std::string hexSpaced(std::span<const std::uint8_t> bytes);

// Two uppercase hex digits per byte, no separators.
std::string hexUpper(std::span<const std::uint8_t> bytes);

// Two uppercase hex digits per byte, separated by single spaces.
std::string hexUpperSpaced(std::span<const std::uint8_t> bytes);

// Decimal values in brackets, separated by single spaces: "[255 214 0]".
std::string decimalList(std::span<const std::uint8_t> bytes);

}  // namespace nfc
