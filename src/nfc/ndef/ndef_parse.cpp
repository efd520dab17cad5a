#include "nfc/ndef/ndef_parse.hpp"

#include "nfc/texts.hpp"
#include "nfc/ndef/records.hpp"
#include "nfc/ndef/tlv_walk.hpp"

#include <iterator>
#include <vector>

#include "text/hex.hpp"

namespace nfc {
namespace {

// Text record status byte.
constexpr std::uint8_t kTextUtf16 = 0x80;
constexpr std::uint8_t kLanguageLengthMask = 0x3F;

TagRead uri(std::string text) { return {RecordKind::Uri, {std::move(text), std::nullopt}}; }
TagRead text(std::string text) { return {RecordKind::Text, {std::move(text), std::nullopt}}; }
TagRead refused(std::string text) { return {RecordKind::Uri, {"", Error{ErrorKind::TagRefused, std::move(text)}}}; }

// The record's own lengths claim more bytes than its message holds.
TagRead recordPastMessage(std::size_t messageSize) { return refused(texts::recordPastMessage(messageSize)); }

// The record type as the error shows it: the type bytes as text, a byte
// outside printable ASCII as \xHH, and the formats without a type in words.
std::string typeName(std::uint8_t tnf, std::span<const std::uint8_t> type) {
    if (tnf == 0x05) return "(unknown)";
    if (tnf == 0x06) return "(unchanged)";
    if (tnf == 0x07) return "(reserved)";
    if (type.empty()) return "(none)";
    std::string name;
    for (std::uint8_t byte : type) {
        if (byte >= 0x20 && byte < 0x7F) {
            name += static_cast<char>(byte);
        } else {
            name += "\\x";
            text::appendHexByte(name, byte, text::HexCase::Upper);
        }
    }
    return name;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

MessageScan findMessage(std::span<const std::uint8_t> bytes, std::size_t areaSize, ControlTlvs control) {
    auto refusedWith = [](std::string text) {
        return MessageScan{0, {}, Error{ErrorKind::TagRefused, std::move(text)}};
    };
    const TlvWalk walk = walkTlvs(bytes, areaSize, control);
    if (walk.need > 0) return {walk.need, {}, std::nullopt};
    switch (walk.stop) {
        case TlvStop::Message: break;
        case TlvStop::Broken:
            if (walk.type == kMessageTlv && walk.lengthSize > 0) {
                return refusedWith(texts::messagePastDataArea(walk.length, areaSize));
            }
            return refusedWith(std::string(texts::kNoMessage));
        case TlvStop::Terminator:
        case TlvStop::End: return refusedWith(std::string(texts::kNoMessage));
    }
    // The message's bytes, over any the control TLVs set apart (the walk has
    // made sure that they lie in the data area).
    MessageScan scan;
    scan.message.reserve(walk.length);
    std::size_t at = walk.valueAt;
    for (std::size_t k = 0; k < walk.length; ++k) {
        at = skipReserved(at, walk.reserved);
        if (at >= bytes.size()) return {at + 1, {}, std::nullopt};
        scan.message.push_back(bytes[at++]);
    }
    return scan;
}

AreaScan scanDataArea(std::span<const std::uint8_t> bytes, std::size_t areaSize, ControlTlvs control) {
    MessageScan scan = findMessage(bytes, areaSize, control);
    if (scan.need > 0) return {scan.need, {}};
    if (scan.error) return {0, {RecordKind::Uri, {"", std::move(scan.error)}}};
    return {0, firstRecord(scan.message)};
}

TagRead firstRecord(std::span<const std::uint8_t> message) {
    if (message.empty()) return uri("");  // 03 00: the empty message

    // Header, type length, payload length (1 or 4 bytes), ID length (when IL),
    // then type, ID and payload; lengths in 64 bits so that a 4-byte payload
    // length cannot wrap.
    const std::uint8_t header = message[0];
    const std::uint8_t tnf = header & kTnfMask;
    std::uint64_t at = 1;
    auto have = [&](std::uint64_t count) { return at + count <= message.size(); };

    if (!have(1)) return recordPastMessage(message.size());
    const std::uint64_t typeLength = message[at++];
    std::uint64_t payloadLength = 0;
    if (header & kShortRecord) {
        if (!have(1)) return recordPastMessage(message.size());
        payloadLength = message[at++];
    } else {
        if (!have(4)) return recordPastMessage(message.size());
        for (int k = 0; k < 4; ++k) payloadLength = payloadLength << 8 | message[at++];  // most significant first
    }
    std::uint64_t idLength = 0;
    if (header & kIdPresent) {
        if (!have(1)) return recordPastMessage(message.size());
        idLength = message[at++];
    }
    if (!have(typeLength + idLength + payloadLength)) return recordPastMessage(message.size());

    const auto type = message.subspan(at, typeLength);
    const auto payload = message.subspan(at + typeLength + idLength, payloadLength);

    // An empty record stands for an empty message as well.
    if (tnf == kTnfEmpty) return uri("");
    const bool wellKnown = tnf == kTnfWellKnown && type.size() == 1;
    if (wellKnown && type[0] == 'U') {
        if (payload.empty()) return uri("");
        std::string text(uriIdentifierPrefix(payload[0]));  // identifier code
        text.append(payload.begin() + 1, payload.end());    // the rest of the URI, UTF-8
        return uri(std::move(text));
    }
    if (wellKnown && type[0] == 'T') {
        if (payload.empty()) return text("");
        const std::uint8_t status = payload[0];  // UTF-16 flag, language code length
        const std::size_t languageLength = status & kLanguageLengthMask;
        if (1 + languageLength > payload.size()) {
            return refused(std::string(texts::kLanguagePastRecord));
        }
        const auto body = payload.subspan(1 + languageLength);  // the language code dropped
        if (status & kTextUtf16) return text(utf16ToUtf8(body));
        return text(std::string(body.begin(), body.end()));
    }
    return refused(texts::unsupportedRecordType(typeName(tnf, type)));
}

std::string_view uriIdentifierPrefix(std::uint8_t code) {
    static constexpr std::string_view kPrefixes[] = {
        "",                            // 00
        "http://www.",                 // 01
        "https://www.",                // 02
        "http://",                     // 03
        "https://",                    // 04
        "tel:",                        // 05
        "mailto:",                     // 06
        "ftp://anonymous:anonymous@",  // 07
        "ftp://ftp.",                  // 08
        "ftps://",                     // 09
        "sftp://",                     // 0A
        "smb://",                      // 0B
        "nfs://",                      // 0C
        "ftp://",                      // 0D
        "dav://",                      // 0E
        "news:",                       // 0F
        "telnet://",                   // 10
        "imap:",                       // 11
        "rtsp://",                     // 12
        "urn:",                        // 13
        "pop:",                        // 14
        "sip:",                        // 15
        "sips:",                       // 16
        "tftp:",                       // 17
        "btspp://",                    // 18
        "btl2cap://",                  // 19
        "btgoep://",                   // 1A
        "tcpobex://",                  // 1B
        "irdaobex://",                 // 1C
        "file://",                     // 1D
        "urn:epc:id:",                 // 1E
        "urn:epc:tag:",                // 1F
        "urn:epc:pat:",                // 20
        "urn:epc:raw:",                // 21
        "urn:epc:",                    // 22
        "urn:nfc:",                    // 23
    };
    return code < std::size(kPrefixes) ? kPrefixes[code] : std::string_view{};
}

std::string utf16ToUtf8(std::span<const std::uint8_t> text) {
    bool bigEndian = true;  // without a byte order mark
    if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
        text = text.subspan(2);
    } else if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
        bigEndian = false;
        text = text.subspan(2);
    }
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (std::uint32_t{text[i]} << 8 | text[i + 1]) : (std::uint32_t{text[i + 1]} << 8 | text[i]);
    };

    std::string out;
    out.reserve(text.size() * 3 / 2);
    std::size_t i = 0;
    for (; i + 2 <= text.size(); i += 2) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= text.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (i < text.size()) appendUtf8(out, kReplacement);  // an odd byte left over
    return out;
}

}  // namespace nfc
