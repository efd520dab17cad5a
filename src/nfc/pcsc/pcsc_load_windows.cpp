// winscard.dll loaded from the system folder; messages from FormatMessage.
#include "nfc/pcsc/pcsc_library.hpp"
#include "nfc/pcsc/pcsc_symbols.hpp"

#include <windows.h>

#include <cstdio>

namespace nfc {
namespace {

// The system's message for a loader error, with its number.
std::string loaderMessage(DWORD code) {
    std::string text = platform::systemMessage(code);
    return (text.empty() ? std::string("error") : text + " (error") + " " + std::to_string(code) +
           (text.empty() ? "" : ")");
}

// Looks up one export; on failure returns the text for the start-up report.
template <typename T>
std::optional<std::string> lookUp(HMODULE module, const char* dll, const char* name, T& out) {
    FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) {
        return std::string("cannot find ") + name + " in " + dll + ": " + loaderMessage(::GetLastError());
    }
    out = reinterpret_cast<T>(reinterpret_cast<void*>(address));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> loadPcscApi(const char* dll, PcscApi& api) {
    // The system folder only: a winscard.dll put beside the exe, or anywhere
    // on PATH, is never loaded.
    HMODULE module = ::LoadLibraryExW(platform::widen(dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::string("cannot load ") + dll + ": " + loaderMessage(::GetLastError());
    PcscApi found;
    const auto error =
        lookUpPcscSymbols([&](const char* name, auto& field) { return lookUp(module, dll, name, field); }, found);
    if (error) {
        ::FreeLibrary(module);
        return error;
    }
    api = found;
    return std::nullopt;
}

std::string PcscLibrary::message(LONG status) {
    // Windows has a message for every PC/SC code; Wine has none, and any
    // system may lack one for an odd code: pcsc-lite's text for a code it
    // does not know stands in.
    std::string text = platform::systemMessage(static_cast<DWORD>(status));
    if (!text.empty()) return text;
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "Unknown error: 0x%08lX",
                  static_cast<unsigned long>(static_cast<DWORD>(status)));
    return fallback;
}

}  // namespace nfc
