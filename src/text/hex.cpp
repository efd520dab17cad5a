#include "text/hex.hpp"

namespace text {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHexByte(std::string& out, std::uint8_t byte, HexCase hexCase) {
    const char* digits = hexCase == HexCase::Upper ? kHexUpper : kHexLower;
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

void appendHexDigits(std::string& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexLower[(value >> shift) & 0xF];
}

void appendHexNumber(std::string& out, std::uint64_t value) {
    char buffer[16];
    char* const end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = kHexLower[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out.append(p, end);
}

std::string hexBytes(std::span<const std::uint8_t> bytes, HexCase hexCase, bool spaced) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (spaced && i > 0) out += ' ';
        appendHexByte(out, bytes[i], hexCase);
    }
    return out;
}

std::string hexJoined(std::span<const std::uint8_t> bytes, char separator) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += separator;
        appendHexByte(out, bytes[i]);
    }
    return out;
}

}  // namespace text
