#include "nfc/ndef.hpp"

#include <algorithm>
#include <stdexcept>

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

std::vector<std::uint8_t> buildNdef(std::string_view url) {
    if (url.size() > kMaxTextBytes) {
        throw std::length_error("NDEF URI text longer than the one-byte lengths allow");
    }
    const auto n = static_cast<std::uint8_t>(url.size());
    std::vector<std::uint8_t> ndef;
    ndef.reserve(url.size() + 8);
    ndef.push_back(0x03);   // TLV: NDEF message
    ndef.push_back(n + 5);  // TLV length: the record
    ndef.push_back(0xD1);   // MB ME SR, TNF well-known
    ndef.push_back(0x01);   // type length
    ndef.push_back(n + 1);  // payload length: code + text
    ndef.push_back(0x55);   // type "U"
    ndef.push_back(0x04);   // "https://"
    for (char c : url) ndef.push_back(static_cast<std::uint8_t>(c));
    ndef.push_back(0xFE);  // terminator TLV
    return ndef;
}

std::size_t groupCount(std::size_t ndefSize) { return (ndefSize + groupSize - 1) / groupSize; }

std::vector<Page> splitGroups(const std::vector<std::uint8_t>& ndef) {
    std::vector<Page> groups(groupCount(ndef.size()), Page{});
    for (std::size_t i = 0; i < ndef.size(); ++i) {
        groups[i / groupSize][i % groupSize] = ndef[i];
    }
    return groups;
}

PageCommand pageCommand(std::size_t index, const Page& group) {
    if (index > 0xFF - kFirstDataPage) {
        throw std::out_of_range("tag page number beyond one byte");
    }
    PageCommand cmd{0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(index + kFirstDataPage),
                    static_cast<std::uint8_t>(groupSize)};
    std::copy(group.begin(), group.end(), cmd.begin() + 5);
    return cmd;
}

}  // namespace nfc
