#include "virtual-tag/ndef_decode.hpp"

namespace vtag {

std::optional<std::vector<std::uint8_t>> decodeNdefMessage(std::span<const std::uint8_t> area) {
    std::size_t i = 0;
    while (i < area.size()) {
        std::uint8_t t = area[i++];
        if (t == 0x00) continue;             // NULL TLV
        if (t == 0xFE) return std::nullopt;  // terminator
        if (i >= area.size()) return std::nullopt;
        std::size_t len = area[i++];
        if (len == 0xFF) {
            if (i + 2 > area.size()) return std::nullopt;
            len = std::size_t(area[i]) << 8 | area[i + 1];
            i += 2;
        }
        if (i + len > area.size()) return std::nullopt;
        if (t != 0x03) {  // lock / memory control / proprietary TLV: skip
            i += len;
            continue;
        }
        const auto value = area.subspan(i, len);
        return std::vector<std::uint8_t>(value.begin(), value.end());
    }
    return std::nullopt;
}

std::optional<UriRecord> decodeUriRecord(std::span<const std::uint8_t> area) {
    const auto message = decodeNdefMessage(area);
    if (!message) return std::nullopt;
    const std::span<const std::uint8_t> msg(*message);
    // First record of the message.
    std::size_t r = 0;
    if (msg.size() < 3) return std::nullopt;
    std::uint8_t hdr = msg[r++];
    bool sr = hdr & 0x10, il = hdr & 0x08;
    if ((hdr & 0x07) != 0x01) return std::nullopt;  // TNF well-known
    std::size_t typeLen = msg[r++];
    std::size_t payloadLen = 0;
    if (sr) {
        payloadLen = msg[r++];
    } else {
        if (r + 4 > msg.size()) return std::nullopt;
        payloadLen =
            std::size_t(msg[r]) << 24 | std::size_t(msg[r + 1]) << 16 | std::size_t(msg[r + 2]) << 8 | msg[r + 3];
        r += 4;
    }
    std::size_t idLen = 0;
    if (il) {
        if (r >= msg.size()) return std::nullopt;
        idLen = msg[r++];
    }
    if (typeLen != 1 || r + 1 + idLen + payloadLen > msg.size()) return std::nullopt;
    if (msg[r] != 0x55) return std::nullopt;  // "U"
    r += 1 + idLen;
    if (payloadLen < 1) return std::nullopt;
    UriRecord rec;
    rec.code = msg[r];
    rec.rest.assign(reinterpret_cast<const char*>(msg.data() + r + 1), payloadLen - 1);
    return rec;
}

std::optional<std::string> decodeNdefUri(std::span<const std::uint8_t> area) {
    auto rec = decodeUriRecord(area);
    if (!rec) return std::nullopt;
    return rec->uri();
}

}  // namespace vtag
