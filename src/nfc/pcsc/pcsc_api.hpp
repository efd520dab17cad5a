// The system PC/SC library as the card session loads it: its name, the entry
// points taken from it, and the text form of reader names in its calls. Each
// system has its own header; this one picks it.
#pragma once

#ifdef _WIN32
#include "nfc/pcsc/pcsc_api_windows.hpp"
#else
#include "nfc/pcsc/pcsc_api_posix.hpp"
#endif
