// The tag's own NDEF decoding, independent of the service's, so that tests
// check what the service wrote against a second reading of the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtag {

// URI identifier code prefixes of the NFC Forum URI RTD (codes 00 to 23).
// Returns "" for code 00 and for unknown codes (uri_prefixes.cpp).
std::string_view uriPrefix(std::uint8_t code);

struct UriRecord {
    std::uint8_t code = 0;  // URI identifier code (04 = "https://")
    std::string rest;       // the bytes after the code, as text
    std::string uri() const { return std::string(uriPrefix(code)) + rest; }
};

// The bytes of the first NDEF message TLV (03) found in a Type 2 tag data area
// (the bytes from page 4 on), so that tests can compare a whole message. NULL
// TLVs (00) are skipped, lock/memory control TLVs (01, 02) and any other TLV
// passed over by their length (one byte, or FF and two more); the terminator
// TLV (FE) or the end of the area stops the search. None without a message
// TLV, or when a TLV's length runs past the area.
std::optional<std::vector<std::uint8_t>> decodeNdefMessage(std::span<const std::uint8_t> dataArea);

// The first record of that message, which must be a well-known "U" record
// (TNF 1, type 55); short and long records and an ID field are accepted.
std::optional<UriRecord> decodeUriRecord(std::span<const std::uint8_t> dataArea);
std::optional<std::string> decodeNdefUri(std::span<const std::uint8_t> dataArea);

}  // namespace vtag
