// pcsc-lite loaded with dlopen; its messages come from pcsc_stringify_error.
#include "nfc/pcsc/pcsc_library.hpp"
#include "nfc/pcsc/pcsc_symbols.hpp"

#include <dlfcn.h>

namespace nfc {
namespace {

// Looks up one symbol; on failure returns the text for the start-up report.
// dlerror's text is shared by the process: the library is loaded once, at
// start-up, before any other thread exists.
template <typename T>
std::optional<std::string> lookUp(void* handle, const char* soname, const char* name, T& out) {
    dlerror();  // NOLINT(concurrency-mt-unsafe): see above
    void* address = dlsym(handle, name);
    if (const char* failure = dlerror()) {  // NOLINT(concurrency-mt-unsafe): see above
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
        const char* failure = dlerror();  // NOLINT(concurrency-mt-unsafe): at start-up, as above
        return std::string("cannot load ") + soname + ": " + (failure ? failure : "unknown error");
    }
    PcscApi found;
    auto error =
        lookUpPcscSymbols([&](const char* name, auto& field) { return lookUp(handle, soname, name, field); }, found);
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
