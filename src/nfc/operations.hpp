// The identifier read, run on a card the card cycle has connected, and the
// refusal of a text no NDEF message could carry. The write and the read of a
// tag's message are ndef_tag.hpp's.
#pragma once

#include "nfc/card_link.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nfc {

// GET DATA: the UID as uppercase hex, or "NFC ID" when the answer carries none.
Result readUid(CardLink& card);

// The same read giving the UID's bytes: none when the answer carries none.
struct UidRead {
    Bytes uid;
    std::optional<Error> error;
};
UidRead readUidBytes(CardLink& card);

// The longest text an NDEF message could ever carry: the three-byte TLV
// length's FFFE less the long record's 8 bytes around the text.
inline constexpr std::size_t kMostTextBytes = 0xFFFE - 8;

// Refusal of a text before any card access: longer than any NDEF message can
// carry (the long record in the three-byte TLV length's FFFE).
std::optional<Error> refuseText(std::string_view data);
// The same for a text of `bytes` bytes, of which the caller kept only the first
// kMostTextBytes.
std::optional<Error> refuseTextOfLength(std::size_t bytes);

}  // namespace nfc
