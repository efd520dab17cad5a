#include "app/settings.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "http/cors.hpp"
#include "app/texts.hpp"
#include "http/origin.hpp"
#include "text/ascii.hpp"
#include "text/list.hpp"
#include "text/port.hpp"

namespace app {
namespace {

std::optional<http::ListenAddress> listenAddress(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Port 0 would listen on a port the system picks: no one could find the service.
    auto port = text::parsePort(text.substr(colon + 1));
    if (!port || *port == 0) return std::nullopt;
    std::string_view host = text.substr(0, colon);

    http::ListenAddress address;
    address.port = *port;
    if (host.empty()) {
        address.kind = http::ListenAddress::Kind::Every;
        return address;
    }
    if (text::equalsIgnoringCase(host, "localhost")) {
        address.kind = http::ListenAddress::Kind::Loopback;
        return address;
    }
    boost::system::error_code ec;
    address.kind = http::ListenAddress::Kind::Ip;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto ip = boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (ec) return std::nullopt;
        address.ip = ip.to_string();
    } else {
        auto ip = boost::asio::ip::make_address_v4(std::string(host), ec);
        if (ec) return std::nullopt;
        address.ip = ip.to_string();
    }
    return address;
}

// A comma-separated list of a variable: each item in its canonical form (none
// for a bad item), repeats dropped; unset or empty is the empty list.
// `refusal` is the error that names a bad item.
std::optional<std::string> parseList(const char* variable, const char* value, std::vector<std::string>& out,
                                     std::optional<std::string> (*canonical)(std::string_view),
                                     std::string (*refusal)(const char*, const char*, std::string_view)) {
    std::vector<std::string> list;
    if (value != nullptr && *value != '\0') {
        for (std::string_view item : text::splitCommas(value)) {
            auto canonicalItem = canonical(item);
            if (!canonicalItem) return refusal(variable, value, item);
            if (std::find(list.begin(), list.end(), *canonicalItem) == list.end()) list.push_back(*canonicalItem);
        }
    }
    out = std::move(list);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parseMode(const char* value, http::Mode& out) {
    auto mode = http::modeFromValue(value);
    if (!mode) return texts::notAMode(http::kModeVariable, value);
    out = *mode;
    return std::nullopt;
}

std::optional<std::string> parseListen(const char* value, http::ListenAddress& out) {
    if (value == nullptr || *value == '\0') {
        out = http::ListenAddress{};
        return std::nullopt;
    }
    auto address = listenAddress(value);
    if (!address) return texts::notAListenAddress(kListenVariable, value);
    out = *address;
    return std::nullopt;
}

std::optional<std::string> parseOrigins(const char* value, std::vector<std::string>& out) {
    return parseList(kOriginsVariable, value, out, http::canonicalOrigin, texts::notAnOrigin);
}

std::optional<std::string> parseHosts(const char* value, std::vector<std::string>& out) {
    return parseList(kHostsVariable, value, out, http::canonicalHost, texts::notAHost);
}

namespace {

// A whole number written in decimal digits alone, from `least` to `most`; none otherwise.
std::optional<std::size_t> wholeNumber(std::string_view text, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), most + 1);  // past the most stays past
    }
    if (text.empty() || n < least || n > most) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::string> parseCardTimeout(const char* value, std::chrono::seconds& out) {
    if (value == nullptr || *value == '\0') {
        out = std::chrono::seconds(10);
        return std::nullopt;
    }
    auto seconds = wholeNumber(value, 1, 600);
    if (!seconds) return texts::notACardTimeout(kCardTimeoutVariable, value);
    out = std::chrono::seconds(static_cast<long long>(*seconds));
    return std::nullopt;
}

std::optional<std::string> parseMaxConnections(const char* value, std::size_t& out) {
    if (value == nullptr || *value == '\0') {
        out = http::kDefaultMaxConnections;
        return std::nullopt;
    }
    auto count = wholeNumber(value, 1, kMostConnections);
    if (!count) return texts::notAConnectionCap(kMaxConnectionsVariable, value);
    out = *count;
    return std::nullopt;
}

std::optional<SettingsError> readSettings(const Environment& environment, Settings& out) {
    Settings settings;
    if (auto error = parseMode(environment(http::kModeVariable), settings.mode))
        return SettingsError{std::move(*error), true};
    // The service's own settings: the report alone.
    auto own = [](std::string report) { return SettingsError{std::move(report), false}; };
    if (auto error = parseListen(environment(kListenVariable), settings.listen)) return own(*error);
    if (auto error = parseOrigins(environment(kOriginsVariable), settings.access.origins)) return own(*error);
    if (auto error = parseHosts(environment(kHostsVariable), settings.access.hosts)) return own(*error);
    if (auto error = parseCardTimeout(environment(kCardTimeoutVariable), settings.cardTimeout)) return own(*error);
    if (auto error = parseMaxConnections(environment(kMaxConnectionsVariable), settings.maxConnections))
        return own(*error);
    settings.access.checkHost = !settings.access.origins.empty() || settings.listen.loopbackOnly();
    if (const char* reader = environment(kReaderVariable)) settings.reader = reader;
    out = std::move(settings);
    return std::nullopt;
}

ConnectionCap connectionCap(std::size_t wanted, std::size_t descriptors) {
    if (descriptors >= wanted + kDescriptorMargin) return ConnectionCap{wanted, std::nullopt};
    const std::size_t room = descriptors > kDescriptorMargin + 1 ? descriptors - kDescriptorMargin : 1;
    return ConnectionCap{room, texts::fewerConnections(descriptors, room, wanted, kMaxConnectionsVariable)};
}

std::string accessNotice(const Access& access) {
    std::vector<std::string> hosts;
    if (access.checkHost) {
        hosts.assign(std::begin(http::kLoopbackHosts), std::end(http::kLoopbackHosts));
        for (const auto& host : access.hosts)
            if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    return texts::accessNotice(access.origins, hosts, access.checkHost, kOriginsVariable);
}

}  // namespace app
