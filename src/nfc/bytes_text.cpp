#include "nfc/bytes_text.hpp"

#include "text/hex.hpp"

namespace nfc {

std::string hexNumber(std::uint32_t value) {
    std::string text;
    text::appendHexNumber(text, value);
    return text;
}

std::string hexSpaced(std::span<const std::uint8_t> bytes) { return text::hexBytes(bytes, text::HexCase::Lower, true); }

std::string hexUpper(std::span<const std::uint8_t> bytes) { return text::hexBytes(bytes, text::HexCase::Upper, false); }

std::string hexUpperSpaced(std::span<const std::uint8_t> bytes) {
    return text::hexBytes(bytes, text::HexCase::Upper, true);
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
