// The service's settings, read from its environment at start: the mode, where
// it listens, and who may use the card routes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/admission.hpp"
#include "http/mode.hpp"
#include "http/listen_address.hpp"

namespace app {

inline constexpr const char* kListenVariable = "NFC_BRIDGE_LISTEN";
inline constexpr const char* kOriginsVariable = "NFC_BRIDGE_ALLOWED_ORIGINS";
inline constexpr const char* kHostsVariable = "NFC_BRIDGE_ALLOWED_HOSTS";
// A part of a reader's name, matched ignoring case (nfc::chooseReader).
inline constexpr const char* kReaderVariable = "NFC_BRIDGE_READER";
// How long a card request may wait for its answer, in whole seconds.
inline constexpr const char* kCardTimeoutVariable = "NFC_BRIDGE_CARD_TIMEOUT";
// How many connections the service keeps open at once (half of them at most
// event streams).
inline constexpr const char* kMaxConnectionsVariable = "NFC_BRIDGE_MAX_CONNECTIONS";
inline constexpr std::size_t kMostConnections = 100000;

// Who may use the card routes.
struct Access {
    // Canonical origins (http::canonicalOrigin); none listed: every origin.
    std::vector<std::string> origins;
    // The Host check: on when origins are listed or the service listens on
    // loopback only, so that a DNS rebinding page cannot pass for a local one.
    bool checkHost = false;
    // Canonical hosts (http::canonicalHost) allowed besides localhost, 127.0.0.1 and [::1].
    std::vector<std::string> hosts;
};

struct Settings {
    http::Mode mode = http::Mode::Debug;
    http::ListenAddress listen;
    Access access;
    // The reader the card routes use: the first listed whose name holds this;
    // empty (unset), the first listed reader.
    std::string reader;
    // How long a card request may wait for the reader (queue wait included).
    std::chrono::seconds cardTimeout{10};
    std::size_t maxConnections = http::kDefaultMaxConnections;
};

// The parsers of the settings: none when the value is good and `out` is set,
// otherwise the start-up failure report, which quotes the value and tells what
// is accepted. A null value is an unset variable.
std::optional<std::string> parseMode(const char* value, http::Mode& out);
// Unset or empty: ":8088". "localhost:PORT", ":PORT", "IPV4:PORT", "[IPV6]:PORT".
std::optional<std::string> parseListen(const char* value, http::ListenAddress& out);
// Comma-separated origins "scheme://host[:port]" or "null"; unset or empty: none (every origin).
std::optional<std::string> parseOrigins(const char* value, std::vector<std::string>& out);
// Comma-separated host names and IP literals, without ports.
std::optional<std::string> parseHosts(const char* value, std::vector<std::string>& out);

// Whole seconds from 1 to 600; unset or empty: 10.
std::optional<std::string> parseCardTimeout(const char* value, std::chrono::seconds& out);
// A whole number from 1 to 100000; unset or empty: 1000.
std::optional<std::string> parseMaxConnections(const char* value, std::size_t& out);

// The value of an environment variable, null when unset.
using Environment = std::function<const char*(const char* name)>;

// The first bad setting: its report, and whether the call-stack trace of a
// failed start follows it. Only the mode's report has the trace, as the HTTP
// layer has always given it; the service's own settings are the user's to fix,
// and a trace after their report would read as a crash.
struct SettingsError {
    std::string report;
    bool callStack = false;
};

// Every setting, in the order mode, listen address, origins, hosts, card
// timeout, connection cap (the reader takes any value); the error of the first bad one.
std::optional<SettingsError> readSettings(const Environment& environment, Settings& out);

// Descriptors the process needs besides its connections: the listeners, the
// console, PC/SC's sockets, a connection closing while its successor is accepted.
inline constexpr std::size_t kDescriptorMargin = 64;

// The connection cap in effect when the process may open `descriptors` at
// once, and the line that says so when that is less than `wanted`.
struct ConnectionCap {
    std::size_t connections = http::kDefaultMaxConnections;
    std::optional<std::string> notice;
};
ConnectionCap connectionCap(std::size_t wanted, std::size_t descriptors);

// The start-up notice of who may use the reader (debug mode).
std::string accessNotice(const Access& access);

}  // namespace app
