#include "nfc/bytes_text.hpp"
#include "nfc/operations.hpp"
#include "nfc/status_word.hpp"
#include "nfc/texts.hpp"

#include <array>

namespace nfc {
namespace {

// GET DATA for the UID, whole length.
constexpr std::array<std::uint8_t, 5> kGetUid{0xFF, 0xCA, 0x00, 0x00, 0x00};

}  // namespace

Result readUid(CardLink& card) {
    Bytes rsp;
    if (LONG rc = card.transmit(kGetUid, rsp); rc != SCARD_S_SUCCESS) return {"", card.pcscError(rc)};
    if (rsp.size() > 2 && endsWithSuccess(rsp)) {
        std::span<const std::uint8_t> uid(rsp.data(), rsp.size() - 2);
        return {hexUpper(uid), std::nullopt};
    }
    // No identifier in the answer: not a failure.
    return {std::string(texts::kNoIdentifier), std::nullopt};
}

}  // namespace nfc
