// nfc-bridge-launcher.exe: what the Start menu and the logon entry start. A
// GUI-subsystem program, so no console window opens: it runs nfc-bridge.exe
// (beside it) hidden, with the NAME=value lines of
// %LOCALAPPDATA%\nfc-bridge\settings.txt in its environment, and copies the
// service's console output into %LOCALAPPDATA%\nfc-bridge\nfc-bridge.log.
// The log is kept under a size bound: past it, at a line end, the file
// becomes nfc-bridge.previous.log (replacing the one before) and a new one
// starts. One launcher runs at a time; a second one ends at once.
//
// `nfc-bridge-launcher.exe --stop` (the Start menu's stop entry) stops the
// service instead: it sets the service's named stop event, so that the
// service answers what it was asked and stops cleanly, and waits for it to
// end; only when it has not ended in time is it ended from outside.
#include "platform/stop.hpp"
#include "platform/text_windows.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The log's bound; NFC_BRIDGE_LOG_BYTES (in settings.txt) sets another.
constexpr std::uint64_t kDefaultLogBytes = 4 * 1024 * 1024;

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring directoryOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// Every "NAME=value" line of the settings file goes into this process's
// environment, and so into the service's. Blank lines and lines starting
// with '#' are skipped; the file is UTF-8 (a byte order mark is allowed).
void applySettings(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::size_t equals = line.find('=', start);
        if (equals == std::string::npos || equals == start) continue;
        std::string name = line.substr(start, equals - start);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        ::SetEnvironmentVariableW(platform::widen(name).c_str(), platform::widen(line.substr(equals + 1)).c_str());
    }
}

class Log {
public:
    Log(std::wstring path, std::wstring previous, std::uint64_t bound)
        : path_(std::move(path)), previous_(std::move(previous)), bound_(bound) {
        open();
    }
    ~Log() {
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    }

    // Appends what the service wrote; past the bound the file is turned over
    // after the last whole line of this piece.
    void append(std::string_view bytes) {
        if (size_ + bytes.size() > bound_) {
            std::size_t lineEnd = bytes.rfind('\n');
            if (lineEnd != std::string_view::npos) {
                write(bytes.substr(0, lineEnd + 1));
                bytes.remove_prefix(lineEnd + 1);
                turnOver();
            } else if (size_ > bound_) {
                turnOver();
            }
        }
        write(bytes);
    }

private:
    void open() {
        file_ = ::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size{};
        size_ = file_ != INVALID_HANDLE_VALUE && ::GetFileSizeEx(file_, &size) ? std::uint64_t(size.QuadPart) : 0;
        if (size_ > bound_) turnOver();
    }
    void turnOver() {
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
        ::MoveFileExW(path_.c_str(), previous_.c_str(), MOVEFILE_REPLACE_EXISTING);
        file_ = ::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        size_ = 0;
    }
    void write(std::string_view bytes) {
        while (!bytes.empty() && file_ != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!::WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
                return;
            bytes.remove_prefix(written);
            size_ += written;
        }
    }

    std::wstring path_, previous_;
    std::uint64_t bound_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint64_t size_ = 0;
};

// How long a stop may take before the service is ended from outside: the
// card operation under way may take its whole timeout (10 s unless set).
constexpr DWORD kStopWaitMs = 15000;

// Ends every nfc-bridge.exe of this session.
void endServiceProcesses() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        DWORD theirs = 0;
        if (::_wcsicmp(entry.szExeFile, L"nfc-bridge.exe") != 0 ||
            !::ProcessIdToSessionId(entry.th32ProcessID, &theirs) || theirs != session)
            continue;
        if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
            ::TerminateProcess(process, 1);
            ::CloseHandle(process);
        }
    }
    ::CloseHandle(snapshot);
}

// Sets the stop event and waits until no service holds it any more: 0 when it
// stopped (or none ran), 1 when it had to be ended.
int stopService() {
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::kStopEventName);
    if (event == nullptr) return 0;  // no service runs
    ::SetEvent(event);
    ::CloseHandle(event);
    for (DWORD waited = 0; waited < kStopWaitMs; waited += 100) {
        HANDLE still = ::OpenEventW(SYNCHRONIZE, FALSE, platform::kStopEventName);
        if (still == nullptr) return 0;
        ::CloseHandle(still);
        ::Sleep(100);
    }
    endServiceProcesses();
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    if (arguments != nullptr && std::wcsstr(arguments, L"--stop") != nullptr) return stopService();

    // One launcher (and so one service) per user session.
    HANDLE single = ::CreateMutexW(nullptr, TRUE, L"Local\\nfc-bridge-launcher");
    if (single == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) return 0;

    wchar_t self[MAX_PATH];
    std::wstring exe =
        directoryOf(std::wstring(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH))) + L"\\nfc-bridge.exe";
    std::wstring dataDir = environment(L"LOCALAPPDATA");
    if (dataDir.empty()) return 3;
    dataDir += L"\\nfc-bridge";
    ::CreateDirectoryW(dataDir.c_str(), nullptr);
    applySettings(dataDir + L"\\settings.txt");

    std::uint64_t bound = kDefaultLogBytes;
    if (std::wstring limit = environment(L"NFC_BRIDGE_LOG_BYTES"); !limit.empty()) {
        if (unsigned long long n = std::wcstoull(limit.c_str(), nullptr, 10); n > 0) bound = n;
    }
    Log log(dataDir + L"\\nfc-bridge.log", dataDir + L"\\nfc-bridge.previous.log", bound);

    // The service's standard output and error both go into one pipe; only its
    // write end is inherited.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 3;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          directoryOf(exe).c_str(), &startup, &process)) {
        log.append("nfc-bridge-launcher: cannot start " + platform::narrow(exe) + ": " +
                   platform::systemMessage(::GetLastError()) + "\n");
        return 3;
    }
    ::CloseHandle(writeEnd);
    ::CloseHandle(nul);
    ::CloseHandle(process.hThread);

    char buffer[16384];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) log.append({buffer, got});

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    // A hidden service that ends says so where someone will look.
    log.append("nfc-bridge-launcher: nfc-bridge.exe ended with exit status " + std::to_string(status) + "\n");
    return static_cast<int>(status);
}
