#include "app/settings.hpp"

#include <algorithm>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "http/cors.hpp"
#include "http/log_format.hpp"
#include "http/origin.hpp"
#include "http/text.hpp"

namespace app {
namespace {

std::string isSetTo(const char* variable, const char* value) {
    return std::string(variable) + " is set to " + http::quote(value ? value : "") + ", which ";
}

// Comma-separated items, each without the white space around it; an empty
// item stays in the list (and is refused by the item's parser).
std::vector<std::string_view> items(std::string_view value) {
    std::vector<std::string_view> out;
    for (;;) {
        auto comma = value.find(',');
        out.push_back(http::trimOws(value.substr(0, comma)));
        if (comma == std::string_view::npos) return out;
        value.remove_prefix(comma + 1);
    }
}

// A port of 1 to 5 digits, from 1 to 65535.
std::optional<std::uint16_t> listenPort(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<http::ListenAddress> listenAddress(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = listenPort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);

    http::ListenAddress address;
    address.port = *port;
    if (host.empty()) {
        address.kind = http::ListenAddress::Kind::Every;
        return address;
    }
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost") {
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

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) {
        if (!out.empty()) out += ", ";
        out += value;
    }
    return out;
}

}  // namespace

std::optional<std::string> parseMode(const char* value, http::Mode& out) {
    auto mode = http::parseMode(value);
    if (!mode)
        return isSetTo(http::modeVariable, value) + "is not a mode: set it to \"debug\", \"release\" or \"test\"" +
               " (unset or empty means \"debug\")";
    out = *mode;
    return std::nullopt;
}

std::optional<std::string> parseListen(const char* value, http::ListenAddress& out) {
    if (value == nullptr || *value == '\0') {
        out = http::ListenAddress{};
        return std::nullopt;
    }
    auto address = listenAddress(value);
    if (!address)
        return isSetTo(kListenVariable, value) +
               "is not a listen address: set it to \"localhost:PORT\" (127.0.0.1 and ::1), \":PORT\" (every "
               "interface) or \"ADDRESS:PORT\" with an IPv4 address or an IPv6 address in brackets, such as "
               "\"127.0.0.1:8088\" or \"[::1]:8088\"; PORT from 1 to 65535 (unset or empty means \":8088\")";
    out = *address;
    return std::nullopt;
}

std::optional<std::string> parseOrigins(const char* value, std::vector<std::string>& out) {
    std::vector<std::string> origins;
    if (value != nullptr && *value != '\0') {
        for (std::string_view item : items(value)) {
            auto origin = http::canonicalOrigin(item);
            if (!origin)
                return isSetTo(kOriginsVariable, value) + "is not a list of origins: " + http::quote(item) +
                       " is not \"scheme://host[:port]\" or \"null\"; list origins such as \"https://app.example\" "
                       "or \"http://localhost:3000\", separated by commas, without a path, query or wildcard "
                       "(unset or empty means every origin)";
            if (std::find(origins.begin(), origins.end(), *origin) == origins.end()) origins.push_back(*origin);
        }
    }
    out = std::move(origins);
    return std::nullopt;
}

std::optional<std::string> parseHosts(const char* value, std::vector<std::string>& out) {
    std::vector<std::string> hosts;
    if (value != nullptr && *value != '\0') {
        for (std::string_view item : items(value)) {
            auto host = http::canonicalHost(item);
            if (!host)
                return isSetTo(kHostsVariable, value) + "is not a list of hosts: " + http::quote(item) +
                       " is not a host name or an IP address; list hosts such as \"pc.example\", "
                       "\"192.168.1.20\" or \"[fd00::20]\", separated by commas, without a port or wildcard "
                       "(unset or empty means localhost, 127.0.0.1 and [::1] only)";
            if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(*host);
        }
    }
    out = std::move(hosts);
    return std::nullopt;
}

std::optional<std::string> parseCardTimeout(const char* value, std::chrono::seconds& out) {
    if (value == nullptr || *value == '\0') {
        out = std::chrono::seconds(10);
        return std::nullopt;
    }
    const std::string_view text(value);
    long long seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            seconds = 0;
            break;
        }
        seconds = std::min<long long>(seconds * 10 + (c - '0'), 1000);  // past 600 stays past
    }
    if (seconds < 1 || seconds > 600)
        return isSetTo(kCardTimeoutVariable, value) +
               "is not a card timeout: set it to a whole number of seconds from 1 to 600 (unset or empty means 10)";
    out = std::chrono::seconds(seconds);
    return std::nullopt;
}

std::optional<std::string> readSettings(const Environment& environment, Settings& out) {
    Settings settings;
    if (auto error = parseMode(environment(http::modeVariable), settings.mode)) return error;
    if (auto error = parseListen(environment(kListenVariable), settings.listen)) return error;
    if (auto error = parseOrigins(environment(kOriginsVariable), settings.access.origins)) return error;
    if (auto error = parseHosts(environment(kHostsVariable), settings.access.hosts)) return error;
    if (auto error = parseCardTimeout(environment(kCardTimeoutVariable), settings.cardTimeout)) return error;
    settings.access.checkHost = !settings.access.origins.empty() || settings.listen.loopbackOnly();
    if (const char* reader = environment(kReaderVariable)) settings.reader = reader;
    out = std::move(settings);
    return std::nullopt;
}

std::string accessNotice(const Access& access) {
    std::string hosts = "every host is allowed";
    if (access.checkHost) {
        std::vector<std::string> all(std::begin(http::kLoopbackHosts), std::end(http::kLoopbackHosts));
        for (const auto& host : access.hosts)
            if (std::find(all.begin(), all.end(), host) == all.end()) all.push_back(host);
        hosts = "allowed hosts: " + joined(all);
    }
    if (access.origins.empty())
        return "[WARNING] Every origin is allowed; " + hosts + ". Any web page open in a browser here may use "
               "the reader: set " + std::string(kOriginsVariable) + " to the origins of your pages.\n";
    return "Allowed origins: " + joined(access.origins) + "; " + hosts + ".";
}

}  // namespace app
