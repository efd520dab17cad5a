// The NDEF message of one URI record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nfc {

// The NDEF message of one URI record: identifier code 04 ("https://") and
// `url` as the rest of the URI. A payload (code + url) of up to 255 bytes
// makes a short record (SR set, one-byte payload length), a longer one a long
// record (SR clear, four-byte payload length): url.size() + 5 bytes, or
// url.size() + 8.
std::vector<std::uint8_t> uriMessage(std::string_view url);

}  // namespace nfc
