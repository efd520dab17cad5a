#include "platform/platform.hpp"
#include "platform/text_windows.hpp"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// Whether each console stream shows escape sequences (set by startProcess).
std::atomic<bool> consoleColours[2];

HANDLE handleOf(Stream stream) { return ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// The terminals of Cygwin and MSYS (Git Bash's mintty among them) hand their
// programs a named pipe, "\cygwin-<key>-pty<N>-to-master" and the like.
bool isCygwinTerminalPipe(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_PIPE) return false;
    constexpr DWORD kNameBytes = sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t);
    alignas(FILE_NAME_INFO) char buffer[kNameBytes + sizeof(wchar_t)] = {};
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, kNameBytes)) return false;
    std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    const bool cygwinOrMsys = name.starts_with(L"\\cygwin-") || name.starts_with(L"\\msys-");
    return cygwinOrMsys && name.find(L"-pty") != std::wstring_view::npos &&
           name.find(L"-master") != std::wstring_view::npos;
}

}  // namespace

void startProcess() {
    // UTF-8 for whatever goes to the console as bytes; the service's own
    // lines go through the wide console call anyway (see write).
    ::SetConsoleOutputCP(CP_UTF8);
    for (Stream stream : {Stream::out, Stream::err}) {
        HANDLE h = handleOf(stream);
        DWORD mode = 0;
        if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) continue;
        // Escape sequences become colours only with virtual terminal
        // processing (Windows 10 and later); where the console refuses it the
        // log lines go out plain.
        bool on = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                  ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        consoleColours[stream == Stream::out ? 0 : 1] = on;
    }
    ::_tzset();
}

void write(Stream stream, std::string_view text) {
    HANDLE h = handleOf(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    if (isConsole(h)) {
        // The wide call shows every character whatever the console's code
        // page; one call for the whole line.
        std::wstring wide = widen(text);
        std::wstring_view rest(wide);
        while (!rest.empty()) {
            DWORD written = 0;
            if (!::WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0)
                return;
            rest.remove_prefix(written);
        }
        return;
    }
    // A file or a pipe gets the UTF-8 bytes: one write for the whole text,
    // continued only after a partial write.
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

bool isTerminal(Stream stream) {
    HANDLE h = handleOf(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    if (isConsole(h)) return consoleColours[stream == Stream::out ? 0 : 1];
    return isCygwinTerminalPipe(h);
}

std::tm localTime(std::time_t t) {
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

std::tm utcTime(std::time_t t) {
    std::tm out{};
    ::gmtime_s(&out, &t);
    return out;
}

std::vector<std::string> callStack(int skip) {
    // No symbols ship with the exe: each frame is its module and the offset
    // in it ("nfc-bridge.exe+0x1a2b"), which the map file or a debugger of
    // the same build turns into a function.
    void* frames[62];
    const USHORT n = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip), 62, frames, nullptr);
    std::vector<std::string> out;
    for (USHORT i = 0; i < n; ++i) {
        HMODULE module = nullptr;
        std::string name = "?";
        std::uintptr_t base = 0;
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(frames[i]), &module)) {
            wchar_t path[MAX_PATH];
            DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
            std::wstring_view full(path, length);
            auto slash = full.find_last_of(L"\\/");
            name = narrow(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
            base = reinterpret_cast<std::uintptr_t>(module);
        }
        char line[96];
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        std::snprintf(line, sizeof line, "+0x%llx [0x%llx]", static_cast<unsigned long long>(address - base),
                      static_cast<unsigned long long>(address));
        out.push_back(name + line);
    }
    return out;
}

std::size_t raiseDescriptorLimit(std::size_t wanted) { return wanted; }

}  // namespace platform
