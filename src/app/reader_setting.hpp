// Which reader the card routes use, as the service's environment says.
#pragma once

#include <string>

namespace app {

// A part of a reader's name, matched ignoring case (nfc::chooseReader).
inline constexpr const char* kReaderVariable = "NFC_BRIDGE_READER";

// The value of NFC_BRIDGE_READER as it is set; empty when unset (the first
// reader listed).
std::string readerSetting();

}  // namespace app
