#include "ndef/message.hpp"

#include <algorithm>
#include <string_view>

namespace bench {
namespace {

constexpr std::uint8_t kMessageBegin = 0x80;
constexpr std::uint8_t kMessageEnd = 0x40;
constexpr std::uint8_t kShortRecord = 0x10;
constexpr std::uint8_t kWellKnown = 0x01;
constexpr std::uint8_t kMediaType = 0x02;

// One record without an ID; short (one length byte) when the payload allows
// and `mayBeShort`.
void appendRecord(Bytes& out, std::uint8_t flags, std::string_view type, const Bytes& payload, bool mayBeShort = true) {
    const bool isShort = mayBeShort && payload.size() <= 0xFF;
    out.push_back(static_cast<std::uint8_t>(flags | (isShort ? kShortRecord : 0)));
    out.push_back(static_cast<std::uint8_t>(type.size()));
    if (isShort) {
        out.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::optional<Bytes> benchMessage(std::size_t bytes) {
    constexpr std::size_t kLeast = 90;
    constexpr std::size_t kMost = 0xFFFF;
    if (bytes < kLeast || bytes > kMost) return std::nullopt;
    Bytes message;
    Bytes uri{0x04};  // "https://"
    const Bytes address = bytesOf("bench.example/ndef-vs-pcsc");
    uri.insert(uri.end(), address.begin(), address.end());
    appendRecord(message, kMessageBegin | kWellKnown, "U", uri);
    appendRecord(message, kMediaType, "application/json", bytesOf(R"({"bench":"ndef-vs-pcsc","seq":1})"));

    // The Text record takes the rest: its header and type are 4 bytes with a
    // short payload and 7 with a long one, which a payload of up to 255 bytes
    // may have too (260 to 262 bytes left).
    const std::size_t rest = bytes - message.size();
    const bool isShort = rest - 4 <= 0xFF;
    const std::size_t payload = isShort ? rest - 4 : rest - 7;
    Bytes text{0x02, 'e', 'n'};
    while (text.size() < payload) text.push_back(static_cast<std::uint8_t>('a' + text.size() % 26));
    appendRecord(message, kMessageEnd | kWellKnown, "T", text, isShort);
    return message;
}

Bytes messageTlv(const Bytes& message) {
    Bytes tlv{0x03};
    if (message.size() <= 0xFE) {
        tlv.push_back(static_cast<std::uint8_t>(message.size()));
    } else {
        tlv.push_back(0xFF);
        tlv.push_back(static_cast<std::uint8_t>(message.size() >> 8));
        tlv.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    }
    tlv.insert(tlv.end(), message.begin(), message.end());
    tlv.push_back(0xFE);
    return tlv;
}

std::size_t lastMessagePage(const Bytes& message) {
    const std::size_t tlvBytes = messageTlv(message).size() - 1;  // without the Terminator
    return kFirstDataPage + (tlvBytes - 1) / kPageBytes;
}

std::string base64(const Bytes& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

std::string ndefAnswer(const Bytes& message, std::size_t capacity, const std::string& serialNumber) {
    return R"({"code":200,"message":")" + base64(message) + R"(","serialNumber":")" + serialNumber +
           R"(","tag":{"capacity":)" + std::to_string(capacity) + R"(,"type":"type2","writable":true}})";
}

std::size_t capacityOf(std::size_t area) {
    if (area < 2) return 0;
    if (area - 2 <= 0xFE) return area - 2;
    return std::max<std::size_t>(0xFE, area - 4);
}

}  // namespace bench
