// The card operations' own exchanges, run on a card the card cycle has
// connected: the identifier read, the NDEF URI write and the tag read.
#pragma once

#include "nfc/card_module.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nfc {

// GET DATA: the UID as uppercase hex, or "NFC ID" when the answer carries none.
Result readUid(CardLink& card);

// Refusal of a text before any card access: too long for the one-byte lengths.
std::optional<Error> refuseText(std::string_view data);

// Writes "https://" + data as an NDEF URI record from page 4, with its trace:
// the capability container read and its refusals (mapping version, write
// access, size), page 4 with the TLV length 00, the pages after it, their
// read-back, page 4 with the real length, its read-back, the closing command.
// Without a readable container nothing is read back. The text must have
// passed refuseText.
Result writeNdef(CardLink& card, std::string_view data);

// READ BINARY of `length` bytes (at most 16) from `page`, traced like a page
// command: the decimal list, "Transmit:", the c-apdu, and the r-apdu once
// answered. `rsp` holds the answer; a failed exchange gives its PC/SC error.
std::optional<Error> tracedRead(CardLink& card, std::uint16_t page, std::uint8_t length, Bytes& rsp);

// Reads the capability container and the data area from page 4, as far as
// the NDEF message reaches, and gives the first record's URI or text.
TagRead readTag(CardLink& card);

}  // namespace nfc
