#include "nfc/pcsc/load_pcsc.hpp"
#include "nfc/pcsc/pcsc_library.hpp"

namespace nfc {

std::optional<std::string> loadPcsc(std::unique_ptr<Pcsc>& library) {
    PcscApi api;
    if (auto error = loadPcscApi(kPcscLibraryName, api)) return error;
    library = std::make_unique<PcscLibrary>(api);
    return std::nullopt;
}

}  // namespace nfc
