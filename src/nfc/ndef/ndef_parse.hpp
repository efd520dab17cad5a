// Parsing what a tag holds, over bytes already read from it (the reads are
// the tag types'): the TLVs of the data area and the first record
// of the NDEF message.
#pragma once

#include "nfc/result.hpp"
#include "nfc/ndef/tlv_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nfc {

// Where a scan of the data area stands.
struct AreaScan {
    // The number of data area bytes the scan needs before it can decide (more
    // than it was given, never more than the data area), or 0 once decided.
    std::size_t need = 0;
    // What the tag holds, once decided.
    TagRead read;
};

// Where a search of the data area for the NDEF message stands.
struct MessageScan {
    // As AreaScan's.
    std::size_t need = 0;
    // Once decided: the message's bytes, or why there is none.
    std::vector<std::uint8_t> message;
    std::optional<Error> error;
};

// The search scanDataArea makes, giving the message's bytes rather than its
// first record.
MessageScan findMessage(std::span<const std::uint8_t> bytes, std::size_t areaSize,
                        ControlTlvs control = ControlTlvs::SetBytesApart);

// Scans `bytes`, the start of a data area of `areaSize` bytes (page 4 on),
// for the NDEF message TLV and decodes its first record. The TLVs before it
// are walked as walkTlvs does (tlv_walk.hpp), and the message is read over the
// bytes Lock and Memory Control TLVs set apart (none with
// ControlTlvs::PassedOver). The terminator (FE) or the end of the data area
// before a message: "no NDEF message on the tag". A message
// whose length runs past the data area: "NDEF message damaged: length L past
// the data area (M bytes)".
AreaScan scanDataArea(std::span<const std::uint8_t> bytes, std::size_t areaSize,
                      ControlTlvs control = ControlTlvs::SetBytesApart);

// The first record of an NDEF message (the value of its TLV): a URI record
// gives the URI with its identifier code expanded, a Text record its text as
// UTF-8 without the language code, an empty message or empty record the URI
// "". Other records: "unsupported record type T".
TagRead firstRecord(std::span<const std::uint8_t> message);

// The URI identifier code's prefix, e.g. 04 -> "https://"; "" for 00 and for
// codes beyond the last one assigned (23).
std::string_view uriIdentifierPrefix(std::uint8_t code);

// UTF-16 text as UTF-8: big-endian unless it starts with a byte order mark
// (FE FF or FF FE, then dropped). Unpaired surrogates and an odd last byte
// become U+FFFD.
std::string utf16ToUtf8(std::span<const std::uint8_t> text);

}  // namespace nfc
