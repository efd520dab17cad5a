// The system PC/SC library, loaded at run time, and the Pcsc interface over it.
#pragma once

#include "nfc/pcsc.hpp"

#include <optional>
#include <string>

namespace nfc {

inline constexpr const char* kPcscLibraryName = "libpcsclite.so.1";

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

// dlopen()s `soname` and fills `api` from it. On success the library stays
// loaded for the life of the process and none is returned; otherwise `api` is
// left untouched and the text names the library or symbol with the loader's
// message.
std::optional<std::string> loadPcscApi(const char* soname, PcscApi& api);

// Pcsc over a filled PcscApi.
class PcscLibrary final : public Pcsc {
public:
    explicit PcscLibrary(const PcscApi& api) : api_(api) {}

    LONG establishContext(SCARDCONTEXT& ctx) override;
    LONG listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) override;
    LONG connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) override;
    LONG status(const CardHandle& card, CardStatus& status) override;
    LONG transmit(const CardHandle& card, std::span<const std::uint8_t> command,
                  Bytes& response) override;
    LONG disconnect(const CardHandle& card, DWORD disposition) override;
    LONG releaseContext(SCARDCONTEXT ctx) override;
    LONG getStatusChange(SCARDCONTEXT ctx, DWORD timeout, std::vector<ReaderState>& readers) override;
    LONG cancel(SCARDCONTEXT ctx) override;
    std::string message(LONG status) override;

private:
    PcscApi api_;
};

}  // namespace nfc
