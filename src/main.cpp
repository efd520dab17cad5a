// nfc-bridge: an HTTP service on port 8088 that lets a web page read the UID of the
// card on a PC/SC reader and write a web address into an NFC Type 2 tag.
// Wiring only: the PC/SC library, the settings, the application, the listener.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/card_monitor.hpp"
#include "app/card_service.hpp"
#include "app/settings.hpp"
#include "app/event_hub.hpp"
#include "http/console.hpp"
#include "http/log_format.hpp"
#include "http/debug_notice.hpp"
#include "http/server.hpp"
#include "nfc/console.hpp"
#include "nfc/load_pcsc.hpp"
#include "platform/platform.hpp"

namespace {

[[noreturn]] void startupFailure(const std::string& text) {
    http::writeErr(text + "\n" + http::stackTrace(2));
    std::exit(2);
}

}  // namespace

int main() {
    // The console is written without buffering; the HTTP layer's lines bypass stdio
    // altogether, and this keeps anything else that prints in step with them.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The time zone loaded now, while descriptors are plentiful (the first local time
    // could otherwise be asked for while accepting fails for want of them), and on
    // Windows the console set up for UTF-8 and colours.
    platform::startProcess();

    std::unique_ptr<nfc::Pcsc> pcsc;
    if (auto error = nfc::LoadPcsc(pcsc)) startupFailure(*error);
    app::Settings settings;
    if (auto error = app::readSettings([](const char* name) { return std::getenv(name); }, settings))
        startupFailure(*error);
    http::setMode(settings.mode);

    // The hub first: the card service's queue may hold a read for it until the
    // card thread ends, and the monitor uses both.
    app::EventHub events;
    app::CardService cards(*pcsc, nfc::stdoutSink(), settings.reader);
    app::MonitorOptions monitorOptions;
    monitorOptions.reader = settings.reader;
    app::CardMonitor monitor(*pcsc, events, app::queuedUidRead(cards), monitorOptions);
    http::Engine engine = app::buildEngine(cards, events, settings.access);

    http::Server server(engine);
    std::string error;
    auto failed = server.listen(settings.listen);
    http::debugNotice("Listening and serving HTTP on " + (failed ? settings.listen.text() : server.address()));
    if (failed) error = *failed;
    else error = server.serve();
    http::debugError(error);
    http::writeErr(http::stampedLine(http::localNow(), error));
    return 1;
}
