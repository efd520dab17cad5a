// CardAnswer to a MIFARE Classic sector through a PC/SC reader: LOAD
// KEYS (FF 82) puts key A into one of the reader's volatile key slots, and
// GENERAL AUTHENTICATE (FF 86) authenticates a block's sector with that slot.
// The reader runs the card's authentication itself.
//
// Readers number their slots differently, and what one takes as a volatile
// slot another refuses or, worse, keeps in memory that wears out. Each form
// below is from a reader family's published manual; they are tried in this
// order until the reader takes one's LOAD KEYS, and that one is kept for the
// card cycle. A GENERAL AUTHENTICATE refused after that says that the key
// does not open the sector, not that the form is wrong: no other form is
// tried, for the next one's slot may be one the reader keeps for good (on
// the ACR128 and ACR1281U a load into 00h is kept in non-volatile memory,
// whatever its P1 says):
//
//  1. Identiv uTrust 3720 F / 4701 F and CHIPDRIVE Cloud 47x0 F reference
//     manuals: LOAD KEYS "to the volatile memory of the reader" with the key
//     type as key number, FF 82 00 60 06 <key>, then FF 86 00 00 05
//     01 00 <block> 60 01 ("Key number - shall be set to 0x01").
//  2. ACS ACR128 and ACR1281U reference manuals: key number 20h is the
//     "Session Key", the one volatile slot (00h to 1Fh are non-volatile),
//     FF 82 00 20 06 <key>, then FF 86 00 00 05 01 00 <block> 60 20.
//  3. ACS ACR122U / ACR122T API and ACR1252U / ACM1252U reference manuals:
//     key numbers 00h and 01h are volatile key locations ("The keys will
//     disappear once the reader is disconnected from the PC"),
//     FF 82 00 00 06 <key>, then FF 86 00 00 05 01 00 <block> 60 00.
//
// The ACS session slot 20h comes before location 00h because on the ACR128
// and ACR1281U a key number of 00h names a non-volatile slot; the readers
// whose volatile slots are 00h and 01h have no slot 20h and refuse it. P1 is
// always 00: a card key in volatile memory (PC/SC storage-card commands).
#pragma once

#include "nfc/card_link.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace nfc {

using SectorKey = std::array<std::uint8_t, 6>;

// The public key A of the directory sectors (AN10787) and of the NFC Forum's
// NDEF sectors (NFC Forum mapping for MIFARE Classic, NXP AN1305).
inline constexpr SectorKey kMadKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
inline constexpr SectorKey kNfcKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

// One reader family's numbering: the slot LOAD KEYS fills and the key
// number GENERAL AUTHENTICATE names.
struct KeySlotForm {
    std::uint8_t loadSlot;
    std::uint8_t authenticateNumber;
};
inline constexpr std::array<KeySlotForm, 3> kKeySlotForms{{
    {0x60, 0x01},  // Identiv uTrust
    {0x20, 0x20},  // ACS ACR128, ACR1281U: the session key
    {0x00, 0x00},  // ACS ACR122U, ACR1252U: volatile location 00h
}};

// Authenticates sectors with key A over one card cycle. Every command is
// traced.
class ClassicKeys {
public:
    explicit ClassicKeys(CardLink& card) : card_(card) {}

    // Authenticates the sector of `block` with key A `key`. Until the reader
    // has taken a form's LOAD KEYS, each form's is tried in turn; from then on
    // only that form is used, and the key is loaded again only when it
    // changes. A refused authentication is the outcome, never a reason to try
    // another form.
    CardAnswer authenticate(std::uint8_t block, const SectorKey& key);

    // The form kept for the card cycle (an index into kKeySlotForms).
    std::optional<std::size_t> form() const { return form_; }

private:
    // LOAD KEYS in one form.
    CardAnswer load(const KeySlotForm& form, const SectorKey& key);

    CardLink& card_;
    std::optional<std::size_t> form_;
    std::optional<SectorKey> loaded_;  // in the kept form's slot
};

}  // namespace nfc
