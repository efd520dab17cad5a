#include "nfc/bytes_text.hpp"
#include "nfc/operations.hpp"

#include <array>

namespace nfc {
namespace {

// GET DATA for the UID, whole length.
constexpr std::array<std::uint8_t, 5> apdu{0xFF, 0xCA, 0x00, 0x00, 0x00};

}  // namespace

Result readUid(CardLink& card) {
    Bytes rsp;
    if (LONG rc = card.transmit(apdu, rsp); rc != SCARD_S_SUCCESS) return {"", card.pcscError(rc)};
    const std::size_t n = rsp.size();
    if (n > 2 && rsp[n - 2] == 0x90 && rsp[n - 1] == 0x00) {
        std::span<const std::uint8_t> uid(rsp.data(), n - 2);
        return {hexUpper(uid), std::nullopt};
    }
    // No identifier in the answer: not a failure.
    return {"NFC ID", std::nullopt};
}

}  // namespace nfc
