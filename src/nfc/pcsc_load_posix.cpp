// pcsc-lite loaded with dlopen; its messages come from pcsc_stringify_error.
#include "nfc/pcsc_library.hpp"

#include <dlfcn.h>

namespace nfc {
namespace {

// Looks up one symbol; on failure returns the text for the start-up report.
template <typename T>
std::optional<std::string> lookUp(void* handle, const char* soname, const char* name, T& out) {
    dlerror();
    void* address = dlsym(handle, name);
    if (const char* failure = dlerror()) {
        return std::string("cannot find ") + name + " in " + soname + ": " + failure;
    }
    if (address == nullptr) {
        return std::string("cannot find ") + name + " in " + soname + ": symbol is null";
    }
    out = reinterpret_cast<T>(address);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> loadPcscApi(const char* soname, PcscApi& api) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* failure = dlerror();
        return std::string("cannot load ") + soname + ": " + (failure ? failure : "unknown error");
    }
    PcscApi found;
    std::optional<std::string> error;
    (error = lookUp(handle, soname, "SCardEstablishContext", found.establishContext)) ||
        (error = lookUp(handle, soname, "SCardReleaseContext", found.releaseContext)) ||
        (error = lookUp(handle, soname, "SCardListReaders", found.listReaders)) ||
        (error = lookUp(handle, soname, "SCardConnect", found.connect)) ||
        (error = lookUp(handle, soname, "SCardStatus", found.status)) ||
        (error = lookUp(handle, soname, "SCardTransmit", found.transmit)) ||
        (error = lookUp(handle, soname, "SCardDisconnect", found.disconnect)) ||
        (error = lookUp(handle, soname, "SCardGetStatusChange", found.getStatusChange)) ||
        (error = lookUp(handle, soname, "SCardCancel", found.cancel)) ||
        (error = lookUp(handle, soname, "pcsc_stringify_error", found.stringifyError)) ||
        (error = lookUp(handle, soname, "g_rgSCardT0Pci", found.t0Pci)) ||
        (error = lookUp(handle, soname, "g_rgSCardT1Pci", found.t1Pci));
    if (error) {
        dlclose(handle);
        return error;
    }
    api = found;
    return std::nullopt;
}

std::string PcscLibrary::message(LONG status) {
    const char* text = api_.stringifyError(status);
    return text ? text : "";
}

}  // namespace nfc
