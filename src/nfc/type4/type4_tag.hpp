// The write and the read of an NFC Forum Type 4 tag (NTAG 424 DNA, DESFire
// with the NDEF application, ST25TA, ...): its NDEF application's capability
// container (E1 03) and NDEF file, reached with the ISO 7816-4 commands of
// type4_files.hpp. The NDEF file holds NLEN (the message's length, two
// bytes, most significant first) and the message.
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"

#include <string_view>

namespace nfc {

// Writes the NDEF message of the URI "https://" + data (uriMessage) into the
// NDEF file, tear-safe: NLEN 00 00 first, the message from offset 2, the
// message read back and compared, NLEN with the real length, NLEN read back.
// The application is selected under version 2.0's name, and under version
// 1.0's only when that one is not found (6A 82); the files are then selected
// as that version does (type4_files.hpp). Refused before the NDEF file is
// touched: both application SELECTs answered 6A 82 ("unsupported card: NAME
// without an NDEF application"), a major mapping version other than the
// application's (2, or 1 under version 1.0's name), a write access other
// than 00, a message larger than the file less NLEN. Reads come in chunks of min(MLe, 255)
// bytes, updates of min(MLc, 255).
Result writeType4(CardLink& card, std::string_view data, const CardKind& kind);

// Reads NLEN, then the message in chunks, and gives its first record
// (firstRecord).
TagRead readType4(CardLink& card, const CardKind& kind);

}  // namespace nfc
