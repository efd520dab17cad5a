// NDEF messages for the end-to-end tests of GET /ndef, POST /ndef and the
// readings of /events?ndef=1: records built byte by byte here rather than by
// the service's own builder, base64 as the replies carry a message, the
// replies themselves, and the requests that send a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rig/rig.hpp"

namespace ndefmsg {

using vtag::Bytes;

// The UID of the virtual tag as the routes give it.
inline const std::string kSerial = "04:a2:2b:6a:3c:5d:80";

inline constexpr std::uint8_t kWellKnown = 0x01;
inline constexpr std::uint8_t kMedia = 0x02;
inline constexpr std::uint8_t kExternal = 0x04;

// One record: MB and ME as given, SR for a payload under 256 bytes (else the
// four-byte payload length), no ID.
inline Bytes record(bool first, bool last, std::uint8_t tnf, std::string_view type, const Bytes& payload) {
    const bool shortRecord = payload.size() < 256;
    Bytes out{static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (shortRecord ? 0x10 : 0) | tnf),
              static_cast<std::uint8_t>(type.size())};
    for (int shift = shortRecord ? 0 : 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A Text record's payload: UTF-8, language "en".
inline Bytes textPayload(std::string_view text) {
    Bytes payload{0x02, 'e', 'n'};
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

// Records of every kind a page may send: a 300-byte media record (a long
// record), a Text record, an external type record, and a smart poster whose
// payload is a message of its own (a URI and a title).
inline Bytes richMessage() {
    Bytes media(300);
    for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<std::uint8_t>(i * 7);
    Bytes poster =
        record(true, false, kWellKnown, "U", Bytes{0x04, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'});
    const Bytes title = record(false, true, kWellKnown, "T", textPayload("Example"));
    poster.insert(poster.end(), title.begin(), title.end());

    Bytes message = record(true, false, kMedia, "application/x-blob", media);
    for (const Bytes& next : {record(false, false, kWellKnown, "T", textPayload("hello")),
                              record(false, false, kExternal, "example.com:t", bytesOf("data")),
                              record(false, true, kWellKnown, "Sp", poster)}) {
        message.insert(message.end(), next.begin(), next.end());
    }
    return message;
}

// A message of exactly `bytes` bytes (19 or more): one media record of the
// type "application/x" in the long form, its payload filling the rest.
inline Bytes sizedMessage(std::size_t bytes, std::uint8_t fill = 0x5A) {
    Bytes message{0xC2, 13};
    const std::size_t payload = bytes - 19;
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<std::uint8_t>(payload >> shift));
    for (char c : std::string_view("application/x")) message.push_back(static_cast<std::uint8_t>(c));
    message.insert(message.end(), payload, fill);
    return message;
}

// A Text record alone, short and distinct per `text`.
inline Bytes textMessage(std::string_view text) { return record(true, true, kWellKnown, "T", textPayload(text)); }

// Standard base64 with padding, as the replies carry a message.
inline std::string base64(const Bytes& bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// The NDEF TLV of a message under 255 bytes and the terminator, as a Type 2
// tag holds it from page 4 on.
inline Bytes tagged(const Bytes& message) {
    Bytes area{0x03, static_cast<std::uint8_t>(message.size())};
    area.insert(area.end(), message.begin(), message.end());
    area.push_back(0xFE);
    return area;
}

// Puts bytes into a Type 2 tag's data area from page 4 on.
inline void putDataArea(vtag::Tag& tag, const Bytes& area) {
    for (std::size_t i = 0; i < area.size(); i += 4) {
        vtag::Page page{};
        for (std::size_t k = 0; k < 4 && i + k < area.size(); ++k) page[k] = area[i + k];
        tag.setPage(4 + i / 4, page);
    }
}

// Whether the tag was asked to write anything (UPDATE BINARY, of a page, a
// block or the NDEF file).
inline bool wroteAny(const vtag::Tag& tag) {
    for (const vtag::Exchange& exchange : tag.log()) {
        if (exchange.command.size() > 1 && exchange.command[1] == 0xD6) return true;
    }
    return false;
}

inline std::string written() { return R"({"code":200,"serialNumber":")" + kSerial + R"("})"; }
inline std::string failure(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }

// POST /ndef of `message` (a target with its query) as the routes want it.
inline std::string postRequest(const rig::HttpClient& http, const std::string& target, const Bytes& message) {
    return http.buildRequest("POST", target, {{"Content-Type", "application/octet-stream"}}, textOf(message));
}
inline rig::HttpResponse post(rig::HttpClient& http, const std::string& target, const Bytes& message,
                              rig::Millis timeout = rig::Millis(15000)) {
    return http.request("POST", target, {{"Content-Type", "application/octet-stream"}}, textOf(message), timeout);
}

}  // namespace ndefmsg
