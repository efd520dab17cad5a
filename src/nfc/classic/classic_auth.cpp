#include "nfc/classic/classic_auth.hpp"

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

CardAnswer ClassicKeys::load(const KeySlotForm& form, const SectorKey& key) {
    Bytes rsp;
    if (auto error = card_.tracedExchange(loadKeys(form.loadSlot, key), rsp)) return {{}, std::move(error), {}};
    if (!endsWithSuccess(rsp)) return {{}, std::nullopt, rsp};
    return {};
}

CardAnswer ClassicKeys::authenticate(std::uint8_t block, const SectorKey& key) {
    if (!form_) {
        // A refused LOAD KEYS stores nothing: the reader lacks that slot, and
        // the next form is tried. The first one taken is the reader's.
        CardAnswer refused;
        for (std::size_t i = 0; i < kKeySlotForms.size(); ++i) {
            CardAnswer loaded = load(kKeySlotForms[i], key);
            if (loaded.failure) return loaded;
            if (loaded.ok()) {
                form_ = i;
                loaded_ = key;
                break;
            }
            refused = std::move(loaded);
        }
        if (!form_) return refused;
    } else if (loaded_ != key) {
        CardAnswer loaded = load(kKeySlotForms[*form_], key);
        // After a refusal the slot's content is not known: loaded again next time.
        loaded_ = loaded.ok() ? std::optional(key) : std::nullopt;
        if (!loaded.ok()) return loaded;
    }
    // From here a refusal is the card's: the key does not open the sector.
    Bytes rsp;
    if (auto error = card_.tracedExchange(generalAuthenticate(block, kKeySlotForms[*form_].authenticateNumber), rsp)) {
        return {{}, std::move(error), {}};
    }
    if (!endsWithSuccess(rsp)) return {{}, std::nullopt, rsp};
    return {};
}

}  // namespace nfc
