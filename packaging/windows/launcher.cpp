// nfc-bridge-launcher.exe: what the Start menu and the logon entry start. A
// GUI-subsystem program, so no console window opens: it runs nfc-bridge.exe
// (beside it) hidden, with the NAME=value lines of
// %LOCALAPPDATA%\nfc-bridge\settings.txt in its environment, and copies the
// service's console output into %LOCALAPPDATA%\nfc-bridge\nfc-bridge.log.
// The log is kept under a size bound: past it, at a line end, the file
// becomes nfc-bridge.previous.log (replacing the one before) and a new one
// starts. One launcher runs at a time; a second one ends at once.
//
// The launcher stops only the service it started, never another process of
// the same name (a copy run from a console or another folder): it listens to
// a stop event of its own, and when that is set it sets the stop event of its
// service's process id, so that the service answers what it was asked and
// stops cleanly; one that has not ended in time is ended through the
// launcher's handle to that very process. `nfc-bridge-launcher.exe --stop`
// (the Start menu's stop entry; the installer does the same) sets the
// launcher's stop event and waits for the launcher to end.
#include "platform/stop.hpp"
#include "platform/text_windows.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// What the installer and --stop set to stop the service this launcher runs.
// The launcher holds it for as long as it runs, so its being gone means the
// launcher (and its service) ended. Same name in installer.nsi.
constexpr const wchar_t* kLauncherStopEventName = L"Local\\nfc-bridge-launcher-stop";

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

// Sets the launcher's stop event and waits until no launcher holds it any
// more: 0 when the launcher ended (or none ran), 1 when it still runs after
// the launcher's own bound on the stop and a margin.
int stopService() {
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kLauncherStopEventName);
    if (event == nullptr) return 0;  // no launcher runs
    ::SetEvent(event);
    ::CloseHandle(event);
    for (DWORD waited = 0; waited < kStopWaitMs + 5000; waited += 100) {
        HANDLE still = ::OpenEventW(SYNCHRONIZE, FALSE, kLauncherStopEventName);
        if (still == nullptr) return 0;
        ::CloseHandle(still);
        ::Sleep(100);
    }
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    if (arguments != nullptr && std::wcsstr(arguments, L"--stop") != nullptr) return stopService();

    // One launcher (and so one service) per user session.
    HANDLE single = ::CreateMutexW(nullptr, TRUE, L"Local\\nfc-bridge-launcher");
    if (single == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    // Manual reset: set once, it stays set for the watch below.
    HANDLE stopRequest = ::CreateEventW(nullptr, TRUE, FALSE, kLauncherStopEventName);
    if (stopRequest == nullptr) return 3;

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

    // The service's own stop event, made here when the service has not made
    // it yet (it opens this one then), so that a stop asked for during its
    // start-up is not lost.
    HANDLE serviceStop = ::CreateEventW(nullptr, TRUE, FALSE, platform::stopEventName(process.dwProcessId).c_str());
    // The stop watch: the launcher's stop event asks this service, by its
    // process id, to stop; past the bound, this process handle ends it.
    std::atomic<bool> ended{false};
    std::thread watch([&] {
        HANDLE waits[] = {stopRequest, process.hProcess};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        if (serviceStop != nullptr) ::SetEvent(serviceStop);
        if (::WaitForSingleObject(process.hProcess, kStopWaitMs) == WAIT_TIMEOUT) {
            ended = true;
            ::TerminateProcess(process.hProcess, 1);
        }
    });

    char buffer[16384];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) log.append({buffer, got});

    ::WaitForSingleObject(process.hProcess, INFINITE);
    watch.join();
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    // A hidden service that ends says so where someone will look.
    if (ended)
        log.append("nfc-bridge-launcher: nfc-bridge.exe did not stop within " + std::to_string(kStopWaitMs / 1000) +
                   " s and was ended\n");
    log.append("nfc-bridge-launcher: nfc-bridge.exe ended with exit status " + std::to_string(status) + "\n");
    return static_cast<int>(status);
}
