// How the service is asked to stop from outside: on Linux the signals SIGINT,
// SIGTERM and SIGHUP; on Windows the console's control events (Ctrl+C,
// Ctrl+Break, the console closing) and the named stop event that the launcher
// sets for the hidden instance it started (at the installer's or the Start
// menu's request). The first request starts the clean stop; a second one ends
// the process at once with exit status 1.
// Each system has its own source file (stop_posix.cpp, stop_windows.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The named event that asks one service process to stop (Windows). Its name
// carries the process id, so that the launcher stops the instance it started
// and no other nfc-bridge.exe of the session (a copy run from a console or
// from another folder keeps running).
inline std::wstring stopEventName(unsigned long processId) {
    return L"Local\\nfc-bridge-stop-" + std::to_wstring(processId);
}

struct StopRequest {
    // What asked: "SIGINT", "SIGTERM", "SIGHUP", "CTRL_C", "CTRL_BREAK",
    // "CLOSE" or "STOP_EVENT".
    std::string name;
    // How long the process has left before the system ends it (the console
    // closing leaves a few seconds); none: as long as the stop takes.
    std::optional<std::chrono::milliseconds> budget;
};

// First thing in main, before any other thread starts: on Linux the stop
// signals are held back from every thread, so that only the watch takes them.
void holdStopRequests();

// Starts watching for stop requests: `stop` is called once, on a thread of
// the watch's own, with the first request.
void watchStopRequests(std::function<void(StopRequest)> stop);

}  // namespace platform
