// The process-wide card module over the system PC/SC library.
#pragma once

#include "nfc/card_module.hpp"

namespace nfc {

// The module that GetNfcId and WriteNfcCard use; null until LoadPcsc has
// succeeded.
CardModule* processModule();

// Error of a card operation called before LoadPcsc succeeded.
inline constexpr const char* kNotLoaded = "PC/SC library not loaded";

}  // namespace nfc
