// The one list of what the PC/SC loaders look up in the system library (the
// functions and protocol control records the card operations use), in the
// order they are looked up: the first missing one is the one reported.
// Included by pcsc_load_posix.cpp and pcsc_load_windows.cpp only.
#pragma once

#include <optional>
#include <string>

#include "nfc/pcsc/pcsc_api.hpp"

namespace nfc {

// Windows exports the calls that take reader names as ...A and ...W; the
// service uses the UTF-16 ones.
#ifdef _WIN32
#define NFCB_PCSC_TEXT_CALL(name) name "W"
#else
#define NFCB_PCSC_TEXT_CALL(name) name
#endif

// Looks up every symbol with `lookUp(name, field)`, which returns the report of
// a missing one; stops at the first missing one and returns its report.
template <typename LookUp>
std::optional<std::string> lookUpPcscSymbols(LookUp&& lookUp, PcscApi& api) {
    std::optional<std::string> error;
    const auto step = [&](const char* name, auto& field) {
        if (!error) error = lookUp(name, field);
    };
    step("SCardEstablishContext", api.establishContext);
    step("SCardReleaseContext", api.releaseContext);
    step(NFCB_PCSC_TEXT_CALL("SCardListReaders"), api.listReaders);
    step(NFCB_PCSC_TEXT_CALL("SCardConnect"), api.connect);
    step(NFCB_PCSC_TEXT_CALL("SCardStatus"), api.status);
    step("SCardTransmit", api.transmit);
    step("SCardDisconnect", api.disconnect);
    step(NFCB_PCSC_TEXT_CALL("SCardGetStatusChange"), api.getStatusChange);
    step("SCardCancel", api.cancel);
#ifndef _WIN32
    // pcsc-lite's own texts of its codes; Windows has FormatMessage instead.
    step("pcsc_stringify_error", api.stringifyError);
#endif
    step("g_rgSCardT0Pci", api.t0Pci);
    step("g_rgSCardT1Pci", api.t1Pci);
    return error;
}

#undef NFCB_PCSC_TEXT_CALL

}  // namespace nfc
