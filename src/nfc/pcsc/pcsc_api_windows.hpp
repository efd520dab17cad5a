// Windows: winscard.dll, from the system folder only. Where a call has a
// narrow and a wide form the wide one is used: reader names travel as UTF-16
// and are UTF-8 everywhere else in the service.
#pragma once

#include "nfc/pcsc/pcsc.hpp"
#include "platform/text_windows.hpp"

#include <string>
#include <string_view>

// pcsc-lite's name for the longest answer to reset.
#ifndef MAX_ATR_SIZE
#define MAX_ATR_SIZE SCARD_ATR_LENGTH
#endif

namespace nfc {

inline constexpr const char* kPcscLibraryName = "winscard.dll";

// Reader names as the library's calls take and give them.
using ReaderChar = wchar_t;
using ReaderStateRecord = SCARD_READERSTATEW;
inline std::wstring toReaderText(std::string_view utf8) { return platform::widen(utf8); }
inline std::string fromReaderText(std::wstring_view text) { return platform::narrow(text); }

// The entry points and protocol control records taken from the library.
struct PcscApi {
    decltype(&::SCardEstablishContext) establishContext = nullptr;
    decltype(&::SCardReleaseContext) releaseContext = nullptr;
    decltype(&::SCardListReadersW) listReaders = nullptr;
    decltype(&::SCardConnectW) connect = nullptr;
    decltype(&::SCardStatusW) status = nullptr;
    decltype(&::SCardTransmit) transmit = nullptr;
    decltype(&::SCardDisconnect) disconnect = nullptr;
    decltype(&::SCardGetStatusChangeW) getStatusChange = nullptr;
    decltype(&::SCardCancel) cancel = nullptr;
    const SCARD_IO_REQUEST* t0Pci = nullptr;  // g_rgSCardT0Pci
    const SCARD_IO_REQUEST* t1Pci = nullptr;  // g_rgSCardT1Pci
};

}  // namespace nfc
