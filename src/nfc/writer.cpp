#include "nfc/bytes_text.hpp"
#include "nfc/ndef.hpp"
#include "nfc/operations.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// READ BINARY of 16 bytes from page 3, the capability container.
constexpr std::array<std::uint8_t, 5> kReadCapabilityContainer{0xFF, 0xB0, 0x00, 0x03, 0x10};
// Closing reader command after the last page.
constexpr std::array<std::uint8_t, 5> kClosingCommand{0xFF, 0x00, 0x52, 0xFF, 0xFF};

bool succeeded(const Bytes& rsp) {
    const std::size_t n = rsp.size();
    return n >= 2 && rsp[n - 2] == 0x90 && rsp[n - 1] == 0x00;
}

// The tag's data area in bytes from the capability container E1 <version>
// <size / 8> <access>, or none when the answer does not hold one.
std::optional<std::size_t> dataAreaSize(const Bytes& rsp) {
    if (!succeeded(rsp) || rsp.size() < 4 + 2 || rsp[0] != 0xE1) return std::nullopt;
    return std::size_t{rsp[2]} * 8;
}

// The status word of a refused answer as "XX YY"; a shorter answer as its
// bytes, or "nothing" when empty.
std::string refusal(const Bytes& rsp) {
    if (rsp.empty()) return "nothing";
    std::span<const std::uint8_t> bytes(rsp);
    return hexUpperSpaced(bytes.last(std::min<std::size_t>(bytes.size(), 2)));
}

}  // namespace

std::optional<Error> refuseText(std::string_view data) {
    // The TLV length n + 5 must stay within one byte (at most FE).
    if (data.size() <= kMaxTextBytes) return std::nullopt;
    return Error{ErrorKind::Refused, "data too long: " + std::to_string(data.size()) + " bytes (at most " +
                                         std::to_string(kMaxTextBytes) + ")"};
}

Result writeNdef(CardLink& card, std::string_view data) {
    Bytes rsp;
    if (LONG rc = card.transmit(kReadCapabilityContainer, rsp); rc != SCARD_S_SUCCESS) {
        return {"", card.pcscError(rc)};
    }
    const std::optional<std::size_t> area = dataAreaSize(rsp);
    card.print(area ? "Tag data area: " + std::to_string(*area) + " bytes" : "Tag data area: unknown");

    const std::vector<std::uint8_t> ndef = buildNdef(data);
    if (area && ndef.size() > *area) {
        return {"", Error{ErrorKind::TagRefused, "data too long for this tag: " + std::to_string(ndef.size()) +
                                                " bytes, the tag holds " + std::to_string(*area)}};
    }

    const std::vector<Page> groups = splitGroups(ndef);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const PageCommand cmd = pageCommand(i, groups[i]);
        card.print(decimalList(cmd));
        card.print("Transmit:");
        card.print("\tc-apdu: " + hexSpaced(cmd));
        if (LONG rc = card.transmit(cmd, rsp); rc != SCARD_S_SUCCESS) {
            return {"", card.pcscError(rc)};
        }
        card.print("\tr-apdu: " + hexSpaced(rsp));
        if (!succeeded(rsp)) {
            return {"", Error{ErrorKind::TagRefused, "寫入失敗: page " + std::to_string(cmd[3]) + " answered " + refusal(rsp)}};
        }
    }

    // The closing command's answer is shown, not judged.
    if (LONG rc = card.transmit(kClosingCommand, rsp); rc != SCARD_S_SUCCESS) {
        return {"", card.pcscError(rc)};
    }
    card.print("");
    card.print("\tr-apdu: " + hexSpaced(rsp));
    card.print("Done");
    return {"", std::nullopt};
}

}  // namespace nfc
