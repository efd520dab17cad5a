// Origins and host names in the one form the access checks compare: an origin
// from a setting and the Origin header of a request match when their canonical
// forms are equal, and so do a listed host and the host of a Host header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// "scheme://host[:port]" in canonical form: scheme and host in lower case, an
// IPv6 address (in brackets) in its shortest form, the port as a plain number
// and left out when it is the scheme's default (http 80, https 443), and one
// trailing "/" dropped. "null" (any letter case) gives "null". None for
// anything else: no scheme, user information, a path, a query or fragment, a
// wildcard, an empty or out-of-range port, a host that is not a name or an IP
// literal.
std::optional<std::string> canonicalOrigin(std::string_view text);

// Sec-Fetch-Site says the request came from another site (a cross-site image,
// link or form); absent, "same-origin" and "none" (typed by the user) do not.
bool crossSiteFetch(std::string_view secFetchSite);

// A host name or IP literal in canonical form: lower case, an IPv6 address in
// brackets and in its shortest form (given with or without brackets). None for
// anything else, a port or a wildcard included.
std::optional<std::string> canonicalHost(std::string_view text);

// The host of a Host header's value, as sent, without the port:
// "Example.com:8088" gives "Example.com", "[::1]:8088" gives "[::1]".
std::string_view hostOfHostHeader(std::string_view value);

}  // namespace http
