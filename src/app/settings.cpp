#include "app/settings.hpp"

#include <algorithm>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "http/cors.hpp"
#include "http/origin.hpp"
#include "text/ascii.hpp"
#include "text/list.hpp"
#include "text/port.hpp"
#include "text/quote.hpp"

namespace app {
namespace {

std::string isSetTo(const char* variable, const char* value) {
    return std::string(variable) + " is set to " + text::quote(value ? value : "") + ", which ";
}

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
// for a bad item), repeats dropped; unset or empty is the empty list. `what`
// names the list and `accepted` tells, after the bad item, what is accepted.
std::optional<std::string> parseList(const char* variable, const char* value, std::vector<std::string>& out,
                                     std::optional<std::string> (*canonical)(std::string_view), std::string_view what,
                                     std::string_view accepted) {
    std::vector<std::string> list;
    if (value != nullptr && *value != '\0') {
        for (std::string_view item : text::splitCommas(value)) {
            auto canonicalItem = canonical(item);
            if (!canonicalItem)
                return isSetTo(variable, value) + "is not a list of " + std::string(what) + ": " + text::quote(item) +
                       std::string(accepted);
            if (std::find(list.begin(), list.end(), *canonicalItem) == list.end()) list.push_back(*canonicalItem);
        }
    }
    out = std::move(list);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parseMode(const char* value, http::Mode& out) {
    auto mode = http::modeFromValue(value);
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
    return parseList(kOriginsVariable, value, out, http::canonicalOrigin, "origins",
                     " is not \"scheme://host[:port]\" or \"null\"; list origins such as \"https://app.example\" "
                     "or \"http://localhost:3000\", separated by commas, without a path, query or wildcard "
                     "(unset or empty means every origin)");
}

std::optional<std::string> parseHosts(const char* value, std::vector<std::string>& out) {
    return parseList(kHostsVariable, value, out, http::canonicalHost, "hosts",
                     " is not a host name or an IP address; list hosts such as \"pc.example\", "
                     "\"192.168.1.20\" or \"[fd00::20]\", separated by commas, without a port or wildcard "
                     "(unset or empty means localhost, 127.0.0.1 and [::1] only)");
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
        hosts = "allowed hosts: " + text::join(all, ", ");
    }
    if (access.origins.empty())
        return "[WARNING] Every origin is allowed; " + hosts +
               ". Any web page open in a browser here may use "
               "the reader: set " +
               std::string(kOriginsVariable) + " to the origins of your pages.\n";
    return "Allowed origins: " + text::join(access.origins, ", ") + "; " + hosts + ".";
}

}  // namespace app
