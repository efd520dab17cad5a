#include "nfc/bytes_text.hpp"

namespace nfc {
namespace {

std::string hexBytes(std::span<const std::uint8_t> bytes, const char* digits, bool spaced) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (spaced && i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

constexpr const char* kLower = "0123456789abcdef";
constexpr const char* kUpper = "0123456789ABCDEF";

}  // namespace

std::string hexNumber(std::uint32_t value) {
    std::string text;
    do {
        text.insert(text.begin(), kLower[value & 0x0f]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::string hexSpaced(std::span<const std::uint8_t> bytes) {
    return hexBytes(bytes, kLower, true);
}

std::string hexUpper(std::span<const std::uint8_t> bytes) {
    return hexBytes(bytes, kUpper, false);
}

std::string hexUpperSpaced(std::span<const std::uint8_t> bytes) {
    return hexBytes(bytes, kUpper, true);
}

std::string decimalList(std::span<const std::uint8_t> bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(bytes[i]);
    }
    text += ']';
    return text;
}

}  // namespace nfc
