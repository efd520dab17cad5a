#include "nfc/classic_auth.hpp"

#include "nfc/status_word.hpp"

namespace nfc {
namespace {

constexpr std::uint8_t kKeyA = 0x60;

// LOAD KEYS: FF 82, P1 00 (card key, plain, volatile memory), P2 the slot,
// Lc 06, the key.
Bytes loadKeys(std::uint8_t slot, const SectorKey& key) {
    Bytes cmd{0xFF, 0x82, 0x00, slot, 0x06};
    cmd.insert(cmd.end(), key.begin(), key.end());
    return cmd;
}

// GENERAL AUTHENTICATE: FF 86 00 00 05, then version 01, the block number
// (MSB, LSB), the key type (60: key A) and the key number.
Bytes generalAuthenticate(std::uint8_t block, std::uint8_t number) {
    return {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, kKeyA, number};
}

}  // namespace

Authentication ClassicKeys::tryForm(const KeySlotForm& form, std::uint8_t block, const SectorKey& key, bool load) {
    Bytes rsp;
    if (load) {
        if (auto error = card_.tracedExchange(loadKeys(form.loadSlot, key), rsp)) return {std::move(error), {}};
        if (!endsWithSuccess(rsp)) return {std::nullopt, rsp};
        rsp.clear();
    }
    if (auto error = card_.tracedExchange(generalAuthenticate(block, form.authenticateNumber), rsp)) {
        return {std::move(error), {}};
    }
    if (!endsWithSuccess(rsp)) return {std::nullopt, rsp};
    return {};
}

Authentication ClassicKeys::authenticate(std::uint8_t block, const SectorKey& key) {
    if (form_) {
        const bool load = loaded_ != key;
        Authentication outcome = tryForm(kKeySlotForms[*form_], block, key, load);
        // After a refusal the slot's content is not known: loaded again next time.
        loaded_ = outcome.ok() ? std::optional(key) : std::nullopt;
        return outcome;
    }
    Authentication last;
    for (std::size_t i = 0; i < kKeySlotForms.size(); ++i) {
        last = tryForm(kKeySlotForms[i], block, key, true);
        if (last.failure) return last;
        if (last.ok()) {
            form_ = i;
            loaded_ = key;
            return last;
        }
    }
    return last;
}

}  // namespace nfc
