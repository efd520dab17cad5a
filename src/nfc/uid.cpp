#include "nfc/bytes_text.hpp"
#include "nfc/card_module.hpp"
#include "nfc/process_module.hpp"

#include <array>
#include <mutex>

namespace nfc {
namespace {

// GET DATA for the UID, whole length.
constexpr std::array<std::uint8_t, 5> apdu{0xFF, 0xCA, 0x00, 0x00, 0x00};

}  // namespace

Result CardModule::getNfcId() {
    std::lock_guard queue(turn);
    Cycle cycle = runCardCycle("請將卡片放置讀卡機上");
    if (!cycle.card) return {"", cycle.error};

    Bytes rsp;
    if (LONG rc = pcsc.transmit(cycle.card->handle(), apdu, rsp); rc != SCARD_S_SUCCESS) {
        return {"", pcsc.errorText(rc)};
    }
    const std::size_t n = rsp.size();
    if (n > 2 && rsp[n - 2] == 0x90 && rsp[n - 1] == 0x00) {
        std::span<const std::uint8_t> uid(rsp.data(), n - 2);
        return {hexUpper(uid), std::nullopt};
    }
    // No identifier in the answer: not a failure.
    return {"NFC ID", std::nullopt};
}

Result GetNfcId() {
    if (CardModule* module = processModule()) return module->getNfcId();
    return {"", kNotLoaded};
}

}  // namespace nfc
