// A tag's whole NDEF message, as GET /ndef and POST /ndef carry it: read and
// checked record by record, refused before the card when it could not be a
// message at all, and the write's look at what the tag holds for
// overwrite=false. The tag types only find and move the bytes (ndef_tag.hpp).
#pragma once

#include "nfc/ndef_tag.hpp"
#include "nfc/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nfc {

// The longest message a tag type's layout can hold: the three-byte TLV
// length's FFFE (a Type 4 file's NLEN reaches FFFD as well, less its own two
// bytes in a file of at most FFFF).
inline constexpr std::size_t kMostMessageBytes = 0xFFFE;

// What GET /ndef tells of the tag besides its message.
struct TagFacts {
    std::size_t capacity = 0;  // the longest message the tag takes, in bytes
    std::string_view type;     // "type2", "type4" or "classic"
    bool writable = false;
};

struct WholeMessage {
    Bytes message;
    TagFacts facts;
    std::optional<Error> error;
};

// Opens the tag for a read, reads its message and checks it as a whole
// ("NDEF message damaged: WHAT at byte N"); then the tag's facts. The
// capacity is what the tag's own placement of a message of no records finds
// room for, less the TLV's bytes around the message (2 up to 254 bytes, 4
// from 255); a Type 4 file's room is the message's own.
WholeMessage readWholeMessage(NdefTag& tag);

// The largest message whose placement takes at most `room` bytes, when a
// message of no records takes `emptyNeeds` (0: the message alone, 2: its TLV).
std::size_t largestMessage(std::size_t emptyNeeds, std::size_t room);

// Refuses before the card a message that is not one ("NDEF message malformed:
// WHAT at byte N") or that no tag could carry ("data too long: N bytes (at
// most 65534)"); `bytes` is its length as sent, of which `message` may hold
// only the first kMostMessageBytes.
std::optional<Error> refuseMessage(std::span<const std::uint8_t> message, std::size_t bytes);

// overwrite=false: the tag may hold no message TLV, a message of no records or
// one empty record; any other record is "tag holds a message". A message
// that cannot be read is its read's error, and nothing is written.
std::optional<Error> refuseOverwrite(NdefTag& tag);

}  // namespace nfc
