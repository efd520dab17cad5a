#include "nfc/ndef/ndef.hpp"

namespace nfc {

std::vector<std::uint8_t> uriMessage(std::string_view url) {
    const std::size_t payload = url.size() + 1;  // identifier code + text
    const bool shortRecord = payload <= 0xFF;
    std::vector<std::uint8_t> message;
    message.reserve(payload + (shortRecord ? 4 : 7));
    message.push_back(shortRecord ? 0xD1 : 0xC1);  // MB ME (SR when short), TNF well-known
    message.push_back(0x01);                       // type length
    if (shortRecord) {
        message.push_back(static_cast<std::uint8_t>(payload));  // payload length
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) {  // payload length, most significant byte first
            message.push_back(static_cast<std::uint8_t>(payload >> shift));
        }
    }
    message.push_back(0x55);  // type "U"
    message.push_back(0x04);  // "https://"
    for (char c : url) message.push_back(static_cast<std::uint8_t>(c));
    return message;
}

}  // namespace nfc
