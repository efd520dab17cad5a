// Hexadecimal digits: one table for every rendering of bytes and numbers
// (percent-encoding, JSON and quoting escapes, chunk sizes, APDU traces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace text {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

enum class HexCase { Lower, Upper };

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// The two digits of a byte, appended.
void appendHexByte(std::string& out, std::uint8_t byte, HexCase hexCase = HexCase::Lower);

// The lowest `digits` hexadecimal digits of `value` (lower case), leading
// zeros included, appended: (0x1f, 4) gives "001f".
void appendHexDigits(std::string& out, std::uint64_t value, int digits);

// `value` in lower-case hexadecimal without leading zeros ("%x"), appended:
// 0 gives "0", 0x8010000c "8010000c".
void appendHexNumber(std::string& out, std::uint64_t value);

// Two digits per byte, with single spaces between bytes when `spaced`; empty
// for no bytes.
std::string hexBytes(std::span<const std::uint8_t> bytes, HexCase hexCase, bool spaced);

// Two lower-case digits per byte, `separator` between bytes ("04:a2:2b" for
// ':'); empty for no bytes.
std::string hexJoined(std::span<const std::uint8_t> bytes, char separator);

}  // namespace text
