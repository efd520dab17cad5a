// The write and the tag read on a MIFARE Classic card (1K, 4K, and MIFARE
// Plus 2K / 4K in security level 1) that carries the NFC Forum's format: the
// directories name the NDEF sectors (classic_sectors.hpp), whose data blocks
// hold the TLVs as a Type 2 tag's data area does: 03, the length (one byte,
// or FF and two bytes), the message, FE where a byte is left for it. Cards
// are never formatted here: that changes their keys, which is the owner's
// business.
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"

#include <string_view>

namespace nfc {

// Writes "https://" + data as an NDEF URI record into the NDEF sectors, with
// the trace of every command: the directories, "Tag data area: N bytes", the
// refusals (a message larger than the NDEF sectors, a sector of another
// mapping version, a sector the card's access bits or General Purpose Byte
// keep from reading or writing), the first block
// with the TLV length empty, the blocks after it, their read-back, the first
// block with the real length, its read-back, the closing command. Sector
// trailers and the directories are never written.
Result writeClassic(CardLink& card, std::string_view data, const CardKind& kind);

// Reads the NDEF sectors' blocks as far as the NDEF message reaches, each
// sector's trailer before its first block (its General Purpose Byte must give
// mapping version 1.x and read access), and gives the first record's URI or
// text.
TagRead readClassic(CardLink& card, const CardKind& kind);

}  // namespace nfc
