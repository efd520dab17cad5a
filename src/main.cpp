// nfc-bridge: an HTTP service on port 8088 that lets a web page read the UID of the
// card on the first PC/SC reader and write a web address into an NFC Type 2 tag.
// Wiring only: the PC/SC library, the mode, the application, the listener.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/card_monitor.hpp"
#include "app/card_service.hpp"
#include "app/event_hub.hpp"
#include "http/console.hpp"
#include "http/log_format.hpp"
#include "http/mode.hpp"
#include "http/server.hpp"
#include "nfc/console.hpp"
#include "nfc/nfc.hpp"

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
    // Load the time zone now, while descriptors are plentiful: the first local time
    // could otherwise be asked for while accepting fails for want of descriptors.
    ::tzset();

    std::unique_ptr<nfc::Pcsc> pcsc;
    if (auto error = nfc::LoadPcsc(pcsc)) startupFailure(*error);
    const char* modeValue = std::getenv(http::modeVariable);
    auto mode = http::parseMode(modeValue);
    if (!mode)
        startupFailure(std::string(http::modeVariable) + " is set to " + http::quote(modeValue) +
                       ", which is not a mode: set it to \"debug\", \"release\" or \"test\"" +
                       " (unset or empty means \"debug\")");
    http::setMode(*mode);

    // The hub first: the card service's queue may hold a read for it until the
    // card thread ends, and the monitor uses both.
    app::EventHub events;
    app::CardService cards(*pcsc, nfc::stdoutSink());
    app::CardMonitor monitor(*pcsc, events, app::queuedUidRead(cards));
    http::Engine engine = app::buildEngine(cards, events);

    const std::string address = ":8088";
    http::debugNotice("Listening and serving HTTP on " + address);
    http::Server server(engine);
    std::string error;
    if (auto failed = server.listen(address)) error = *failed;
    else error = server.serve();
    http::debugError(error);
    http::writeErr(http::stampedLine(http::localNow(), error));
    return 1;
}
