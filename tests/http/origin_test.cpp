// The canonical forms that the access checks compare: origins, hosts, and the
// host of a Host header.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/origin.hpp"

namespace {

struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> canonical;  // nullopt: refused
};

TEST(Origin, CanonicalForms) {
    const Case cases[] = {
        {"plain", "https://app.example", "https://app.example"},
        {"letter case", "HTTPS://App.EXAMPLE", "https://app.example"},
        {"trailing slash", "https://app.example/", "https://app.example"},
        {"default port of https", "https://app.example:443", "https://app.example"},
        {"default port of http", "http://app.example:80/", "http://app.example"},
        {"other scheme's default port kept", "http://app.example:443", "http://app.example:443"},
        {"port", "http://localhost:3000", "http://localhost:3000"},
        {"port with leading zeros", "http://localhost:03000", "http://localhost:3000"},
        {"IPv4", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"IPv6, shortest form", "http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080"},
        {"IPv6 in capitals", "https://[FD00::AB]", "https://[fd00::ab]"},
        {"null", "null", "null"},
        {"null in capitals", "NULL", "null"},
        {"another scheme", "chrome-extension://abcdef", "chrome-extension://abcdef"},
        {"no scheme", "app.example", std::nullopt},
        {"scheme only", "https://", std::nullopt},
        {"empty", "", std::nullopt},
        {"a path", "https://app.example/page", std::nullopt},
        {"two slashes", "https://app.example//", std::nullopt},
        {"a query", "https://app.example?x=1", std::nullopt},
        {"a fragment", "https://app.example#top", std::nullopt},
        {"a wildcard", "https://*.app.example", std::nullopt},
        {"a bare wildcard", "*", std::nullopt},
        {"user information", "https://user@app.example", std::nullopt},
        {"empty port", "https://app.example:", std::nullopt},
        {"port out of range", "https://app.example:65536", std::nullopt},
        {"port not a number", "https://app.example:http", std::nullopt},
        {"empty label", "https://app..example", std::nullopt},
        {"percent", "https://app%2eexample", std::nullopt},
        {"space inside", "https://app example", std::nullopt},
        {"IPv6 without brackets", "http://::1", std::nullopt},
        {"IPv6 with a zone", "http://[fe80::1%25lo]", std::nullopt},
        {"bad IPv6", "http://[::g]", std::nullopt},
        {"scheme starting with a digit", "1http://app.example", std::nullopt},
        {"two origins", "https://a.example https://b.example", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(http::canonicalOrigin(c.text), c.canonical) << c.name;
}

TEST(Origin, CanonicalHosts) {
    const Case cases[] = {
        {"name", "pc.example", "pc.example"},
        {"letter case", "PC.Example", "pc.example"},
        {"IPv4", "192.168.1.20", "192.168.1.20"},
        {"IPv6 in brackets", "[FD00::20]", "[fd00::20]"},
        {"IPv6 without brackets", "fd00:0::20", "[fd00::20]"},
        {"localhost", "localhost", "localhost"},
        {"with a port", "pc.example:8088", std::nullopt},
        {"IPv6 in brackets with a port", "[::1]:8088", std::nullopt},
        {"wildcard", "*.example", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing dot", "localhost.", std::nullopt},
        {"a scheme", "http://pc.example", std::nullopt},
        {"a path", "pc.example/x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(http::canonicalHost(c.text), c.canonical) << c.name;
}

TEST(Origin, HostOfTheHostHeader) {
    const Case cases[] = {
        {"name and port", "Example.com:8088", "Example.com"},
        {"name alone", "localhost", "localhost"},
        {"IPv6 and port", "[::1]:8088", "[::1]"},
        {"IPv6 alone", "[::1]", "[::1]"},
        {"IPv4 and port", "127.0.0.1:8088", "127.0.0.1"},
        {"empty", "", ""},
        {"unclosed bracket", "[::1", "[::1"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(http::hostOfHostHeader(c.text)), *c.canonical) << c.name;
}

}  // namespace
