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

UidRead readUidBytes(CardLink& card) {
    Bytes rsp;
    if (LONG rc = card.transmit(kGetUid, rsp); rc != SCARD_S_SUCCESS) return {{}, card.pcscError(rc)};
    // No identifier in the answer: not a failure, and no bytes.
    if (rsp.size() <= 2 || !endsWithSuccess(rsp)) return {};
    rsp.resize(rsp.size() - 2);
    return {std::move(rsp), std::nullopt};
}

Result readUid(CardLink& card) {
    UidRead read = readUidBytes(card);
    if (read.error) return {"", std::move(read.error)};
    if (read.uid.empty()) return {std::string(texts::kNoIdentifier), std::nullopt};
    return {hexUpper(read.uid), std::nullopt};
}

}  // namespace nfc
