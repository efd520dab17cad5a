// pcsc-lite: libpcsclite.so.1, whose calls take reader names as UTF-8.
#pragma once

#include "nfc/pcsc/pcsc.hpp"

#include <string>
#include <string_view>

namespace nfc {

inline constexpr const char* kPcscLibraryName = "libpcsclite.so.1";

// Reader names as the library's calls take and give them.
using ReaderChar = char;
using ReaderStateRecord = SCARD_READERSTATE;
inline std::string toReaderText(std::string_view utf8) { return std::string(utf8); }
inline std::string fromReaderText(std::string_view text) { return std::string(text); }

// The entry points and protocol control records taken from the library.
struct PcscApi {
    decltype(&::SCardEstablishContext) establishContext = nullptr;
    decltype(&::SCardReleaseContext) releaseContext = nullptr;
    decltype(&::SCardListReaders) listReaders = nullptr;
    decltype(&::SCardConnect) connect = nullptr;
    decltype(&::SCardStatus) status = nullptr;
    decltype(&::SCardTransmit) transmit = nullptr;
    decltype(&::SCardDisconnect) disconnect = nullptr;
    decltype(&::SCardGetStatusChange) getStatusChange = nullptr;
    decltype(&::SCardCancel) cancel = nullptr;
    decltype(&::pcsc_stringify_error) stringifyError = nullptr;
    const SCARD_IO_REQUEST* t0Pci = nullptr;  // g_rgSCardT0Pci
    const SCARD_IO_REQUEST* t1Pci = nullptr;  // g_rgSCardT1Pci
};

}  // namespace nfc
