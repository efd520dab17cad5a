#include "http/origin.hpp"

#include <algorithm>

#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/core/string.hpp>

#include "http/asio.hpp"
#include "text/ascii.hpp"
#include "text/port.hpp"

namespace http {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated labels of letters, digits, "-" and "_": DNS names and dotted
// IPv4 addresses. Nothing that could widen a match (no "*", no "%").
bool isName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t label = 0;
    for (char c : text) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (isAlpha(c) || isDigit(c) || c == '-' || c == '_') {
            if (++label > 63) return false;
        } else {
            return false;
        }
    }
    return label > 0;
}

// "[" + the shortest form + "]", from the address without brackets; none unless
// it is an IPv6 address without a zone.
std::optional<std::string> bracketedIpv6(std::string_view text) {
    if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
    error_code ec;
    auto address = asio::ip::make_address_v6(std::string(text), ec);
    if (ec) return std::nullopt;
    return "[" + address.to_string() + "]";
}

}  // namespace

std::optional<std::string> canonicalOrigin(std::string_view text) {
    if (text::toLower(text) == "null") return "null";
    auto separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    std::string scheme = text::toLower(text.substr(0, separator));
    if (!isAlpha(scheme[0]) || !std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        }))
        return std::nullopt;
    std::string_view authority = text.substr(separator + 3);
    if (authority.ends_with('/')) authority.remove_suffix(1);

    std::string host;
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto ip = bracketedIpv6(authority.substr(1, close - 1));
        if (!ip) return std::nullopt;
        host = *ip;
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        std::string_view name = authority.substr(0, colon);
        if (!isName(name)) return std::nullopt;
        host = text::toLower(name);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }

    std::string out = scheme + "://" + host;
    if (hasPort) {
        auto port = text::parsePort(portText);
        if (!port) return std::nullopt;
        const bool defaultPort = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
        if (!defaultPort) out += ":" + std::to_string(*port);
    }
    return out;
}

std::optional<std::string> canonicalHost(std::string_view text) {
    if (text.starts_with('[') && text.ends_with(']')) return bracketedIpv6(text.substr(1, text.size() - 2));
    if (text.find(':') != std::string_view::npos) return bracketedIpv6(text);
    if (!isName(text)) return std::nullopt;
    return text::toLower(text);
}

std::string_view hostOfHostHeader(std::string_view value) {
    if (value.starts_with('[')) {
        auto close = value.find(']');
        return close == std::string_view::npos ? value : value.substr(0, close + 1);
    }
    return value.substr(0, value.find(':'));
}

bool crossSiteFetch(std::string_view secFetchSite) {
    boost::beast::string_view site(secFetchSite.data(), secFetchSite.size());
    return !site.empty() && !boost::beast::iequals(site, "same-origin") && !boost::beast::iequals(site, "none");
}

}  // namespace http
