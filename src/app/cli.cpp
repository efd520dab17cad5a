#include "app/cli.hpp"

#include "app/settings.hpp"
#include "app/status.hpp"
#include "http/console.hpp"

namespace app {

std::string usage() {
    return std::string(
               "Usage: nfc-bridge [--version | --help]\n"
               "\n"
               "Lets web pages use the NFC card reader: an HTTP service on port 8088\n"
               "(GET /getnfcid, POST /writenfc, GET /readnfc, GET /events, GET /status).\n"
               "It takes no other arguments; its settings come from the environment:\n"
               "\n"
               "  NFC_BRIDGE_MODE             debug (default), release or test\n"
               "  ") +
           kListenVariable +
           "           localhost:PORT, :PORT or ADDRESS:PORT (default :8088)\n"
           "  " +
           kOriginsVariable +
           "  origins allowed to use the reader, comma-separated (default: every origin)\n"
           "  " +
           kHostsVariable +
           "    host names allowed in the Host header besides localhost\n"
           "  " +
           kReaderVariable +
           "           part of the name of the reader to use (default: the first listed)\n"
           "  " +
           kCardTimeoutVariable + "     seconds a card request may take, 1 to 600 (default 10)\n";
}

std::optional<int> commandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    if (arguments.size() == 1 && arguments[0] == "--version") {
        http::writeOut("nfc-bridge " + std::string(version()) + "\n");
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--help") {
        http::writeOut(usage());
        return 0;
    }
    std::string quoted;
    for (const std::string& argument : arguments) quoted += " \"" + argument + "\"";
    http::writeErr("nfc-bridge: unexpected argument" + std::string(arguments.size() > 1 ? "s" : "") + ":" + quoted +
                   "\n\n" + usage());
    return 2;
}

}  // namespace app
