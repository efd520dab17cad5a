// nfc-bridge: an HTTP service on port 8088 that lets a web page read the UID of the
// card on a PC/SC reader and write a web address into an NFC Type 2 tag.
// Wiring only: the PC/SC library, the settings, the application, the listener,
// and the clean stop when asked for (platform/stop.hpp, app/stop.hpp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <utility>  // before Asio's coroutine headers (g++ 12)

#include <boost/asio/co_spawn.hpp>

#include "app/app.hpp"
#include "app/card_monitor.hpp"
#include "app/card_queue.hpp"
#include "app/cli.hpp"
#include "app/settings.hpp"
#include "app/event_hub.hpp"
#include "app/message_routes.hpp"
#include "app/tap_writes.hpp"
#include "app/stop.hpp"
#include "console/write.hpp"
#include "console/local_now.hpp"
#include "console/stack_trace.hpp"
#include "http/log_format.hpp"
#include "http/debug_notice.hpp"
#include "http/server.hpp"
#include "nfc/sink.hpp"
#include "nfc/pcsc/load_pcsc.hpp"
#include "platform/platform.hpp"
#include "platform/stop.hpp"

namespace {

// The report of a failed start, then the call-stack trace where one is due:
// the PC/SC library and the mode; a bad value of the service's own settings
// gets its report alone.
[[noreturn]] void startupFailure(const std::string& text, bool callStack = true) {
    console::writeErr(callStack ? text + "\n" + console::stackTrace(2) : text + "\n");
    std::exit(2);  // NOLINT(concurrency-mt-unsafe): start-up only, before any other thread
}

// What the stop watch and the serving code share: the request, and whether
// there is still a server to stop (the watch's thread outlives serving).
struct StopState {
    std::mutex mutex;
    bool serving = true;
    std::optional<platform::StopRequest> request;
    std::chrono::steady_clock::time_point until{};
};

// Serves until listening fails, serving fails or a stop is asked for: the exit
// status, and in `lastLine` the line to write once everything here is gone.
int serve(nfc::Pcsc& pcsc, const app::Settings& settings, std::string& lastLine) {
    // The order of these is the order of teardown, backwards: the server and
    // its I/O context outlive the card queue and the monitor, whose answers are
    // posted into the context; the hub outlives them all (the card queue's
    // queue may hold a read for it until the card thread ends). The engine's
    // routes use the card queue, so it is built after it, is handed to the
    // server only while serving, and goes first.
    app::EventHub events;
    // Descriptors for the connections the cap lets in (the soft limit raised
    // as far as the hard one allows), or a lower cap that fits them.
    const app::ConnectionCap cap = app::connectionCap(
        settings.maxConnections, platform::raiseDescriptorLimit(settings.maxConnections + app::kDescriptorMargin));
    if (cap.notice) console::writeErr(http::stampedLine(console::localNow(), *cap.notice));
    http::AdmissionLimits limits;
    limits.maxConnections = cap.connections;
    http::Server server(1, {}, limits);
    app::CardQueue cards(pcsc, console::writeOut, settings.reader, settings.cardTimeout);
    app::MonitorOptions monitorOptions;
    monitorOptions.reader = settings.reader;
    // Writes waiting for the next tag; each arrival the monitor sees serves one.
    app::TapWrites taps(cards, events);
    app::CardMonitor monitor(pcsc, events, app::queuedUidRead(cards), monitorOptions,
                             app::cardArrivals(cards, events, taps));
    http::Engine engine = app::buildEngine(cards, events, taps, settings.access);

    auto failed = server.listen(settings.listen);
    http::debugNotice("Listening and serving HTTP on " + (failed ? settings.listen.text() : server.address()));
    std::string error;
    if (failed) {
        error = *failed;
    } else {
        auto state = std::make_shared<StopState>();
        platform::watchStopRequests([state, &server, &cards, &events, &monitor](platform::StopRequest request) {
            std::lock_guard lock(state->mutex);
            if (!state->serving) return;  // the parts below are gone
            const auto now = std::chrono::steady_clock::now();
            // The card operation under way may take its whole timeout; the
            // console closing leaves less, and the rest of the stop needs a second.
            auto cardsUntil = now + cards.timeout();
            if (request.budget) cardsUntil = std::min(cardsUntil, now + *request.budget - std::chrono::seconds(1));
            state->until = request.budget ? now + *request.budget : cardsUntil + std::chrono::seconds(2);
            state->request = std::move(request);
            app::StopParts parts{server, cards, events, monitor};
            boost::asio::co_spawn(server.executor(),
                                  app::stopServing(parts, cardsUntil, std::chrono::milliseconds(500)),
                                  [&server](const std::exception_ptr& failure) {
                                      // Abnormal: the stop ends serving all the same.
                                      if (failure) server.stop();
                                  });
        });
        error = server.serve(std::move(engine));
        std::unique_lock lock(state->mutex);
        state->serving = false;
        if (state->request) {
            const std::string line = http::stampedLine(console::localNow(), "stopped by " + state->request->name);
            // PC/SC released by the threads that use it, as long as it answers.
            monitor.stop();
            if (!monitor.waitStopped(state->until) || !cards.waitIdle(state->until)) {
                // A thread is held by PC/SC: it cannot be joined, and nothing
                // waits on it any more.
                console::writeErr(line);
                std::_Exit(0);
            }
            lastLine = line;
            return 0;
        }
    }
    http::debugError(error);
    lastLine = http::stampedLine(console::localNow(), error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the stop signals go to the stop watch alone.
    platform::holdStopRequests();
    // The console is written without buffering; the HTTP layer's lines bypass stdio
    // altogether, and this keeps anything else that prints in step with them.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The time zone loaded now, while descriptors are plentiful (the first local time
    // could otherwise be asked for while accepting fails for want of them), and on
    // Windows the console set up for UTF-8 and colours.
    platform::startProcess();
    // --version and --help answer without PC/SC; any other argument is refused.
    if (auto status = app::commandLine(std::vector<std::string>(argv + 1, argv + argc))) return *status;

    std::unique_ptr<nfc::Pcsc> pcsc;
    if (auto error = nfc::loadPcsc(pcsc)) startupFailure(*error);
    app::Settings settings;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read at start-up, before any other thread
    if (auto error = app::readSettings([](const char* name) { return std::getenv(name); }, settings))
        startupFailure(error->report, error->callStack);
    http::setMode(settings.mode);

    std::string lastLine;
    const int status = serve(*pcsc, settings, lastLine);
    console::writeErr(lastLine);
    return status;
}
