// The system PC/SC library, loaded at run time, and the Pcsc interface over it.
#pragma once

#include "nfc/pcsc/pcsc_api.hpp"

#include <optional>
#include <string>

namespace nfc {

// Loads the library `soname` (dlopen; on Windows LoadLibraryExW from the
// system folder) and fills `api` from it. On success the library stays loaded
// for the life of the process and none is returned; otherwise `api` is left
// untouched and the text names the library or symbol with the loader's
// message. (pcsc_load_posix.cpp, pcsc_load_windows.cpp)
std::optional<std::string> loadPcscApi(const char* soname, PcscApi& api);

// Pcsc over a filled PcscApi.
class PcscLibrary final : public Pcsc {
public:
    explicit PcscLibrary(const PcscApi& api) : api_(api) {}

    LONG establishContext(SCARDCONTEXT& ctx) override;
    LONG listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) override;
    LONG connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) override;
    LONG status(const CardHandle& card, CardStatus& status) override;
    LONG transmit(const CardHandle& card, std::span<const std::uint8_t> command, Bytes& response) override;
    LONG disconnect(const CardHandle& card, DWORD disposition) override;
    LONG releaseContext(SCARDCONTEXT ctx) override;
    LONG getStatusChange(SCARDCONTEXT ctx, DWORD timeout, std::vector<ReaderState>& readers) override;
    LONG cancel(SCARDCONTEXT ctx) override;
    // The system's message for the code (pcsc-lite's text; on Windows
    // FormatMessage's, or a fallback where the system has none).
    std::string message(LONG status) override;

private:
    PcscApi api_;
};

}  // namespace nfc
