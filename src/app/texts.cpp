#include "app/texts.hpp"

#include "text/list.hpp"
#include "text/quote.hpp"

namespace app::texts {
namespace {

std::string isSetTo(const char* variable, const char* value) {
    return std::string(variable) + " is set to " + text::quote(value ? value : "") + ", which ";
}

}  // namespace

std::string notOverwriteValue(std::string_view value) {
    return "overwrite is " + text::quote(value) + ", not true or false";
}

std::string notWaitValue(std::string_view value) {
    return "wait is " + text::quote(value) + ", not a number of seconds from 0 to 600";
}

std::string notReadOnlyValue(std::string_view value) { return "readonly is " + text::quote(value) + ", not 1 or 0"; }

std::string noTagWithin(unsigned seconds) { return "no tag within " + std::to_string(seconds) + " s"; }

std::string bodyCutOff(std::size_t received) {
    return "request body cut off after " + std::to_string(received) + " bytes";
}

std::string bodyRefused(std::size_t received) {
    return "request body refused after " + std::to_string(received) +
           " bytes: malformed chunked framing, or a chunk line or trailer over its limit";
}

std::string eventStreamCutOff(std::size_t unsentLimit) {
    return "event stream cut off: more than " + std::to_string(unsentLimit) + " bytes unsent";
}

std::string readerNotAnswering(std::chrono::seconds timeout) {
    return "reader not answering after " + std::to_string(timeout.count()) + " s";
}

std::string finishedLate(std::string_view result) {
    return "Card operation finished after its request was answered; its result is dropped: " +
           text::escapeControls(result) + "\n";
}

std::string notAMode(const char* variable, const char* value) {
    return isSetTo(variable, value) + "is not a mode: set it to \"debug\", \"release\" or \"test\"" +
           " (unset or empty means \"debug\")";
}

std::string notAListenAddress(const char* variable, const char* value) {
    return isSetTo(variable, value) +
           "is not a listen address: set it to \"localhost:PORT\" (127.0.0.1 and ::1), \":PORT\" (every "
           "interface) or \"ADDRESS:PORT\" with an IPv4 address or an IPv6 address in brackets, such as "
           "\"127.0.0.1:8088\" or \"[::1]:8088\"; PORT from 1 to 65535 (unset or empty means \":8088\")";
}

std::string notAnOrigin(const char* variable, const char* value, std::string_view item) {
    return isSetTo(variable, value) + "is not a list of origins: " + text::quote(item) +
           " is not \"scheme://host[:port]\" or \"null\"; list origins such as \"https://app.example\" "
           "or \"http://localhost:3000\", separated by commas, without a path, query or wildcard "
           "(unset or empty means every origin)";
}

std::string notAHost(const char* variable, const char* value, std::string_view item) {
    return isSetTo(variable, value) + "is not a list of hosts: " + text::quote(item) +
           " is not a host name or an IP address; list hosts such as \"pc.example\", "
           "\"192.168.1.20\" or \"[fd00::20]\", separated by commas, without a port or wildcard "
           "(unset or empty means localhost, 127.0.0.1 and [::1] only)";
}

std::string notACardTimeout(const char* variable, const char* value) {
    return isSetTo(variable, value) +
           "is not a card timeout: set it to a whole number of seconds from 1 to 600 (unset or empty means 10)";
}

std::string notAConnectionCap(const char* variable, const char* value) {
    return isSetTo(variable, value) +
           "is not a connection cap: set it to a whole number of connections from 1 to 100000 (unset or empty means "
           "1000)";
}

std::string fewerConnections(std::size_t descriptors, std::size_t room, std::size_t wanted, const char* variable) {
    return "the descriptor limit (" + std::to_string(descriptors) + ") leaves room for " + std::to_string(room) +
           " connections, fewer than the " + std::to_string(wanted) + " of " + variable + ": at most " +
           std::to_string(room) + " are served at once (raise the limit: ulimit -n, or LimitNOFILE in a systemd unit)";
}

std::string accessNotice(const std::vector<std::string>& origins, const std::vector<std::string>& hosts, bool checkHost,
                         const char* originsVariable) {
    const std::string allowedHosts = checkHost ? "allowed hosts: " + text::join(hosts, ", ") : "every host is allowed";
    if (origins.empty())
        return "[WARNING] Every origin is allowed; " + allowedHosts +
               ". Any web page open in a browser here may use "
               "the reader: set " +
               std::string(originsVariable) + " to the origins of your pages.\n";
    return "Allowed origins: " + text::join(origins, ", ") + "; " + allowedHosts + ".";
}

std::string usage(const char* listenVariable, const char* originsVariable, const char* hostsVariable,
                  const char* readerVariable, const char* cardTimeoutVariable, const char* maxConnectionsVariable) {
    return std::string(
               "Usage: nfc-bridge [--version | --help]\n"
               "\n"
               "Lets web pages use the NFC card reader: an HTTP service on port 8088\n"
               "(GET /getnfcid, POST /writenfc, GET /readnfc, GET /events, GET /status).\n"
               "It takes no other arguments; its settings come from the environment:\n"
               "\n"
               "  NFC_BRIDGE_MODE             debug (default), release or test\n"
               "  ") +
           listenVariable +
           "           localhost:PORT, :PORT or ADDRESS:PORT (default :8088)\n"
           "  " +
           originsVariable +
           "  origins allowed to use the reader, comma-separated (default: every origin)\n"
           "  " +
           hostsVariable +
           "    host names allowed in the Host header besides localhost\n"
           "  " +
           readerVariable +
           "           part of the name of the reader to use (default: the first listed\n"
           "                              reader that is not a SAM slot)\n"
           "  " +
           cardTimeoutVariable + "     seconds a card request may take, 1 to 600 (default 10)\n" + "  " +
           maxConnectionsVariable + "  connections open at once, 1 to 100000 (default 1000)\n";
}

std::string versionLine(std::string_view version) { return "nfc-bridge " + std::string(version) + "\n"; }

std::string unexpectedArguments(const std::vector<std::string>& arguments) {
    std::string quoted;
    for (const std::string& argument : arguments) quoted += " \"" + argument + "\"";
    return "nfc-bridge: unexpected argument" + std::string(arguments.size() > 1 ? "s" : "") + ":" + quoted + "\n\n";
}

}  // namespace app::texts
