// The NDEF message of one URI record and its Type 2 tag page commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nfc {

using Page = std::array<std::uint8_t, 4>;
using PageCommand = std::array<std::uint8_t, 9>;

// Bytes in one tag page.
inline constexpr std::size_t groupSize = 4;
// The first page of the tag's user data.
inline constexpr std::uint8_t kFirstDataPage = 4;
// Longest text the one-byte TLV and payload lengths can carry: TLV length
// n + 5 stays at most FE (FF would announce the three-byte form).
inline constexpr std::size_t kMaxTextBytes = 249;

// The NDEF message of one URI record: identifier code 04 ("https://") and
// `url` as the rest of the URI. A payload (code + url) of up to 255 bytes
// makes a short record (SR set, one-byte payload length), a longer one a long
// record (SR clear, four-byte payload length): url.size() + 5 bytes, or
// url.size() + 8.
std::vector<std::uint8_t> uriMessage(std::string_view url);

// NDEF message TLV holding one short URI record with identifier code 04
// ("https://") and `url` as the rest of the URI, then the terminator TLV:
// url.size() + 8 bytes. `url` must hold at most kMaxTextBytes bytes.
std::vector<std::uint8_t> buildNdef(std::string_view url);

// Number of pages for a message of `ndefSize` bytes, rounded up.
std::size_t groupCount(std::size_t ndefSize);

// The message cut into pages; the last page is filled with 00.
std::vector<Page> splitGroups(const std::vector<std::uint8_t>& ndef);

// UPDATE BINARY of page image `index` into page index + 4:
// FF D6 00 <page> 04 <4 bytes>. `index` must leave the page number in a byte.
PageCommand pageCommand(std::size_t index, const Page& group);

}  // namespace nfc
