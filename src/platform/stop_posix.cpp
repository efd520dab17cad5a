#include "platform/stop.hpp"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "SIGHUP";
    }
}

}  // namespace

void holdStopRequests() {
    // Threads inherit the mask: blocked here, the signals stay pending until
    // the watch's sigwait takes them, whichever thread they were sent to.
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchStopRequests(std::function<void(StopRequest)> stop) {
    std::thread([stop = std::move(stop)] {
        const sigset_t set = stopSignals();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {}
        stop(StopRequest{signalName(signal), std::nullopt});
        while (sigwait(&set, &signal) != 0) {}
        // The second request: nothing more is waited for.
        _exit(1);
    }).detach();
}

}  // namespace platform
