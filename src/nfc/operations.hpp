// The card operations' own exchanges, run on a card the card cycle has
// connected: the identifier read, the NDEF URI write and the tag read.
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nfc {

// GET DATA: the UID as uppercase hex, or "NFC ID" when the answer carries none.
Result readUid(CardLink& card);

// The longest text an NDEF message could ever carry: the three-byte TLV
// length's FFFE less the long record's 8 bytes around the text.
inline constexpr std::size_t kMostTextBytes = 0xFFFE - 8;

// Refusal of a text before any card access: longer than any NDEF message can
// carry (the long record in the three-byte TLV length's FFFE).
std::optional<Error> refuseText(std::string_view data);
// The same for a text of `bytes` bytes, of which the caller kept only the first
// kMostTextBytes.
std::optional<Error> refuseTextOfLength(std::size_t bytes);

// Writes "https://" + data as an NDEF URI record in the tag's own layout
// (write_layout.hpp), with its trace: the capability container read and its
// refusals (mapping version, write access), the reads the TLV walk needs, the
// refusal of a message larger than the room, the length field's page with the
// empty length (after the old start's page, when the message moves into the
// next one), the pages after it, their read-back, the length's page with the
// real length, its read-back, the closing command.
// Every read goes through the tag memory reader (tag_memory.hpp). Without a
// container nothing but page 3 is read and nothing is written
// (containerProblem). The text must have passed refuseText.
Result writeNdef(CardLink& card, std::string_view data, const CardKind& kind);

// Reads the capability container and the data area from page 4 through the
// tag memory reader (tag_memory.hpp), as far as the NDEF message reaches, and
// gives the first record's URI or text. Without a container nothing but page 3
// is read (containerProblem).
TagRead readTag(CardLink& card, const CardKind& kind);

}  // namespace nfc
