#include "platform/stop.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// The console closing leaves the process about 5 s (the system's wait for a
// control handler); the stop is given less, to end before the system does.
constexpr std::chrono::milliseconds kCloseBudget{4000};

std::function<void(StopRequest)> stopCall;
std::atomic<bool> requested{false};

// The first request starts the stop; a later one ends the process at once.
void request(StopRequest stop) {
    if (requested.exchange(true)) ::ExitProcess(1);
    stopCall(std::move(stop));
}

BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: request({"CTRL_C", std::nullopt}); return TRUE;
        case CTRL_BREAK_EVENT: request({"CTRL_BREAK", std::nullopt}); return TRUE;
        case CTRL_CLOSE_EVENT:
            request({"CLOSE", kCloseBudget});
            // Returning would end the process now: this handler's thread waits
            // while the stop runs, and the process ends when the stop is done.
            ::Sleep(INFINITE);
            return TRUE;
        default: return FALSE;  // logoff and shutdown: the system's default
    }
}

}  // namespace

void holdStopRequests() {}

void watchStopRequests(std::function<void(StopRequest)> stop) {
    stopCall = std::move(stop);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    // Manual reset: once set it stays set for every waiter.
    // The launcher may have made it already (it does right after starting
    // this process): then this opens the same event.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, stopEventName(::GetCurrentProcessId()).c_str());
    if (event == nullptr) return;
    std::thread([event] {
        if (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) request({"STOP_EVENT", std::nullopt});
    }).detach();
}

}  // namespace platform
