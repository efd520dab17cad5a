// Every text the application room gives its user: the words of the card
// routes' replies, the card queue's errors and notice, the settings' errors and
// access notice, the start-up warnings and the command line's answers. Kept in
// one place so that the wording can be read, and changed, as a whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app::texts {

// ---- the card routes ----
// The success text of a write.
inline constexpr std::string_view kWritten = "寫入成功";
// The error of a write whose form body passed a form limit: no field was read,
// so nothing is written (the bare "https://" would wipe the tag).
inline constexpr std::string_view kBodyOverFormLimit = "data too long: body over the form limit";

// POST /ndef's refusals of what the request says, before the card.
inline constexpr std::string_view kOctetStreamRequired = "NDEF message must be sent as application/octet-stream";
// The values quoted as text::quote writes them.
std::string notOverwriteValue(std::string_view value);
std::string notWaitValue(std::string_view value);
std::string notReadOnlyValue(std::string_view value);
// A write that waited `seconds` for a tag that did not come.
std::string noTagWithin(unsigned seconds);
// The request log's word for a client that closed while its write waited.
inline constexpr std::string_view kLeftWhileWaiting = "client left while the write waited for a tag";
// request body cut off after N bytes (a write whose client left mid-upload)
std::string bodyCutOff(std::size_t received);
// request body refused after N bytes: malformed chunked framing, or a chunk line
// or trailer over its limit (the parser refused the body; nothing is written)
std::string bodyRefused(std::size_t received);
// event stream cut off: more than N bytes unsent
std::string eventStreamCutOff(std::size_t unsentLimit);

// ---- the card queue ----
// reader not answering after N s
std::string readerNotAnswering(std::chrono::seconds timeout);
inline constexpr std::string_view kServiceStopping = "service stopping";
// The console line of a card operation that ended after its asker had the
// deadline's answer; `result` describes its result, or is kLateFailure. A tag's
// text in it shows its console controls escaped (text::escapeControls).
std::string finishedLate(std::string_view result);
inline constexpr std::string_view kLateFailure = "a failure";

// ---- start-up warnings (debug mode) ----
inline constexpr std::string_view kMiddlewareAttached =
    "[WARNING] The engine was created with the request logger and the recovery "
    "middleware already attached.\n";
inline constexpr std::string_view kDebugMode =
    "[WARNING] Running in \"debug\" mode. In production, switch to \"release\" mode "
    "by starting the service with NFC_BRIDGE_MODE=release in its environment.\n";

// ---- the settings' errors ----
// VARIABLE is set to "VALUE", which is not a mode: ...
std::string notAMode(const char* variable, const char* value);
// VARIABLE is set to "VALUE", which is not a listen address: ...
std::string notAListenAddress(const char* variable, const char* value);
// VARIABLE is set to "VALUE", which is not a list of origins: "ITEM" is not ...
std::string notAnOrigin(const char* variable, const char* value, std::string_view item);
// VARIABLE is set to "VALUE", which is not a list of hosts: "ITEM" is not ...
std::string notAHost(const char* variable, const char* value, std::string_view item);
// VARIABLE is set to "VALUE", which is not a card timeout: ...
std::string notACardTimeout(const char* variable, const char* value);
// VARIABLE is set to "VALUE", which is not a connection cap: ...
std::string notAConnectionCap(const char* variable, const char* value);

// the descriptor limit (N) leaves room for M connections, fewer than the W of
// VARIABLE: at most M are served at once (raise the limit: ulimit -n, or
// LimitNOFILE in a systemd unit)
std::string fewerConnections(std::size_t descriptors, std::size_t room, std::size_t wanted, const char* variable);

// ---- the access notice ----
// `hosts`: the allowed hosts, or empty when the Host header is not checked.
std::string accessNotice(const std::vector<std::string>& origins, const std::vector<std::string>& hosts, bool checkHost,
                         const char* originsVariable);

// ---- the command line ----
// The usage with the settings' variables, as --help prints it.
std::string usage(const char* listenVariable, const char* originsVariable, const char* hostsVariable,
                  const char* readerVariable, const char* cardTimeoutVariable, const char* maxConnectionsVariable);
// nfc-bridge VERSION
std::string versionLine(std::string_view version);
// nfc-bridge: unexpected argument(s): "A" "B" (the usage follows)
std::string unexpectedArguments(const std::vector<std::string>& arguments);

}  // namespace app::texts
