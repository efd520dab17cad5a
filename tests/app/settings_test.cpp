// The settings from the environment: each parser over a table of values, the
// reports of bad ones, which settings turn the Host check on, and the notice.
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using Kind = http::ListenAddress::Kind;

struct ListenCase {
    const char* name;
    const char* value;  // null: unset
    bool good;
    Kind kind = Kind::Every;
    std::string ip = "";
    std::uint16_t port = 0;
    std::string text = "";
    bool loopbackOnly = false;
};

TEST(Settings, ListenAddresses) {
    const ListenCase cases[] = {
        {"unset", nullptr, true, Kind::Every, "", 8088, ":8088", false},
        {"empty", "", true, Kind::Every, "", 8088, ":8088", false},
        {"every interface", ":9000", true, Kind::Every, "", 9000, ":9000", false},
        {"localhost", "localhost:8088", true, Kind::Loopback, "", 8088, "localhost:8088", true},
        {"localhost in capitals", "LocalHost:8089", true, Kind::Loopback, "", 8089, "localhost:8089", true},
        {"IPv4 loopback", "127.0.0.1:8088", true, Kind::Ip, "127.0.0.1", 8088, "127.0.0.1:8088", true},
        {"another IPv4 loopback", "127.0.0.2:8088", true, Kind::Ip, "127.0.0.2", 8088, "127.0.0.2:8088", true},
        {"IPv6 loopback", "[::1]:8088", true, Kind::Ip, "::1", 8088, "[::1]:8088", true},
        {"IPv6 in its long form", "[0:0:0:0:0:0:0:1]:8088", true, Kind::Ip, "::1", 8088, "[::1]:8088", true},
        {"every IPv4 interface", "0.0.0.0:8088", true, Kind::Ip, "0.0.0.0", 8088, "0.0.0.0:8088", false},
        {"an intranet address", "192.0.2.1:8088", true, Kind::Ip, "192.0.2.1", 8088, "192.0.2.1:8088", false},
        {"highest port", ":65535", true, Kind::Every, "", 65535, ":65535", false},
        {"port alone", "8088", false},
        {"host alone", "localhost", false},
        {"no port", "localhost:", false},
        {"port 0", "localhost:0", false},
        {"port out of range", ":65536", false},
        {"port with a sign", ":+8088", false},
        {"port with letters", "127.0.0.1:80a", false},
        {"other host name", "pc.example:8088", false},
        {"IPv6 without brackets", "::1:8088", false},
        {"IPv6 without port", "[::1]", false},
        {"short IPv4 form", "127.1:8088", false},
        {"IPv4 out of range", "256.0.0.1:8088", false},
        {"a URL", "http://localhost:8088", false},
        {"white space", " :8088", false},
        {"trailing white space", "localhost:8088 ", false},
    };
    for (const ListenCase& c : cases) {
        SCOPED_TRACE(c.name);
        http::ListenAddress address;
        auto error = app::parseListen(c.value, address);
        EXPECT_EQ(!error.has_value(), c.good) << error.value_or("");
        if (!c.good || error) continue;
        EXPECT_EQ(address.kind, c.kind);
        EXPECT_EQ(address.ip, c.ip);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.text(), c.text);
        EXPECT_EQ(address.loopbackOnly(), c.loopbackOnly);
    }
}

TEST(Settings, BadListenAddressReport) {
    http::ListenAddress address;
    EXPECT_EQ(app::parseListen("pc.example:8088", address),
              "NFC_BRIDGE_LISTEN is set to \"pc.example:8088\", which is not a listen address: set it to "
              "\"localhost:PORT\" (127.0.0.1 and ::1), \":PORT\" (every interface) or \"ADDRESS:PORT\" with an IPv4 "
              "address or an IPv6 address in brackets, such as \"127.0.0.1:8088\" or \"[::1]:8088\"; PORT from 1 to "
              "65535 (unset or empty means \":8088\")");
}

struct ListCase {
    const char* name;
    const char* value;
    std::vector<std::string> list;            // when good
    std::optional<std::string> badItem = {};  // the item a report quotes
};

TEST(Settings, AllowedOrigins) {
    const ListCase cases[] = {
        {"unset", nullptr, {}},
        {"empty", "", {}},
        {"one", "https://app.example", {"https://app.example"}},
        {"several, canonical, spaced",
         "HTTPS://App.example/ , null,http://localhost:3000",
         {"https://app.example", "null", "http://localhost:3000"}},
        {"the same twice", "https://a.example,HTTPS://A.EXAMPLE:443", {"https://a.example"}},
        {"IPv6", "http://[::1]:3000", {"http://[::1]:3000"}},
        {"a wildcard", "*", {}, "*"},
        {"a wildcard host", "https://*.app.example", {}, "https://*.app.example"},
        {"no scheme", "https://a.example,app.example", {}, "app.example"},
        {"a path", "https://app.example/page", {}, "https://app.example/page"},
        {"a query", "https://app.example?x=1", {}, "https://app.example?x=1"},
        {"an empty item", "https://a.example,,https://b.example", {}, ""},
        {"a trailing comma", "https://a.example,", {}, ""},
        {"white space alone", " ", {}, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> origins{"left over"};
        auto error = app::parseOrigins(c.value, origins);
        if (c.badItem) {
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find(", which is not a list of origins: \"" + *c.badItem + "\" is not"), std::string::npos)
                << *error;
        } else {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(origins, c.list);
        }
    }
}

TEST(Settings, BadOriginsReport) {
    std::vector<std::string> origins;
    EXPECT_EQ(app::parseOrigins("https://app.example/*", origins),
              "NFC_BRIDGE_ALLOWED_ORIGINS is set to \"https://app.example/*\", which is not a list of origins: "
              "\"https://app.example/*\" is not \"scheme://host[:port]\" or \"null\"; list origins such as "
              "\"https://app.example\" or \"http://localhost:3000\", separated by commas, without a path, query or "
              "wildcard (unset or empty means every origin)");
}

TEST(Settings, AllowedHosts) {
    const ListCase cases[] = {
        {"unset", nullptr, {}},
        {"empty", "", {}},
        {"names and addresses",
         "PC.example, 192.168.1.20,[FD00::20],fd00::21",
         {"pc.example", "192.168.1.20", "[fd00::20]", "[fd00::21]"}},
        {"the same twice", "pc.example,PC.EXAMPLE", {"pc.example"}},
        {"a port", "pc.example:8088", {}, "pc.example:8088"},
        {"a wildcard", "*.example", {}, "*.example"},
        {"a URL", "http://pc.example", {}, "http://pc.example"},
        {"an empty item", "pc.example,", {}, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> hosts{"left over"};
        auto error = app::parseHosts(c.value, hosts);
        if (c.badItem) {
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find(", which is not a list of hosts: \"" + *c.badItem + "\" is not"), std::string::npos)
                << *error;
        } else {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(hosts, c.list);
        }
    }
}

TEST(Settings, BadHostsReport) {
    std::vector<std::string> hosts;
    EXPECT_EQ(app::parseHosts("pc.example:8088", hosts),
              "NFC_BRIDGE_ALLOWED_HOSTS is set to \"pc.example:8088\", which is not a list of hosts: "
              "\"pc.example:8088\" is not a host name or an IP address; list hosts such as \"pc.example\", "
              "\"192.168.1.20\" or \"[fd00::20]\", separated by commas, without a port or wildcard (unset or empty "
              "means localhost, 127.0.0.1 and [::1] only)");
}

TEST(Settings, CardTimeout) {
    struct Case {
        const char* name;
        const char* value;
        int seconds;  // 0: refused
    };
    const Case cases[] = {
        {"unset", nullptr, 10},        {"empty", "", 10},
        {"the least", "1", 1},         {"the most", "600", 600},
        {"leading zeros", "0030", 30}, {"zero", "0", 0},
        {"past the most", "601", 0},   {"a unit", "5s", 0},
        {"a fraction", "2.5", 0},      {"negative", "-1", 0},
        {"spaces", " 5", 0},           {"huge", "99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::chrono::seconds timeout{77};
        auto error = app::parseCardTimeout(c.value, timeout);
        if (c.seconds == 0) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, "NFC_BRIDGE_CARD_TIMEOUT is set to \"" + std::string(c.value) +
                                  "\", which is not a card timeout: set it to a whole number of seconds from 1 to 600 "
                                  "(unset or empty means 10)");
        } else {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(timeout.count(), c.seconds);
        }
    }
}

TEST(Settings, MaxConnections) {
    struct Case {
        const char* name;
        const char* value;
        std::size_t connections;  // 0: refused
    };
    const Case cases[] = {
        {"unset", nullptr, 1000},
        {"empty", "", 1000},
        {"the least", "1", 1},
        {"the most", "100000", 100000},
        {"zero", "0", 0},
        {"past the most", "100001", 0},
        {"a sign", "+5", 0},
        {"a thousands separator", "1,000", 0},
        {"huge", "99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t connections = 77;
        auto error = app::parseMaxConnections(c.value, connections);
        if (c.connections == 0) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, "NFC_BRIDGE_MAX_CONNECTIONS is set to \"" + std::string(c.value) +
                                  "\", which is not a connection cap: set it to a whole number of connections from 1 "
                                  "to 100000 (unset or empty means 1000)");
        } else {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(connections, c.connections);
        }
    }
}

// The cap in effect follows the descriptors the process may open: all of it
// with the margin, else what they leave room for, said once at start.
TEST(Settings, ConnectionCapFitsTheDescriptorLimit) {
    EXPECT_EQ(app::connectionCap(1000, 1064).connections, 1000u);
    EXPECT_EQ(app::connectionCap(1000, 1064).notice, std::nullopt);
    const app::ConnectionCap low = app::connectionCap(1000, 1024);
    EXPECT_EQ(low.connections, 960u);
    EXPECT_EQ(low.notice,
              "the descriptor limit (1024) leaves room for 960 connections, fewer than the 1000 of "
              "NFC_BRIDGE_MAX_CONNECTIONS: at most 960 are served at once (raise the limit: ulimit -n, or "
              "LimitNOFILE in a systemd unit)");
    EXPECT_EQ(app::connectionCap(1000, 20).connections, 1u);
}

struct EnvironmentCase {
    const char* name;
    std::map<std::string, std::string> variables;
    bool checkHost;
    std::optional<std::string> reportStart = {};
    // The mode's report keeps the failed start's call-stack trace; the
    // service's own settings give the report alone.
    bool callStack = false;
};

TEST(Settings, ReadFromTheEnvironment) {
    const EnvironmentCase cases[] = {
        {"nothing set", {}, false},
        {"every interface", {{"NFC_BRIDGE_LISTEN", ":8088"}}, false},
        {"loopback only", {{"NFC_BRIDGE_LISTEN", "localhost:8088"}}, true},
        {"one loopback address", {{"NFC_BRIDGE_LISTEN", "[::1]:8088"}}, true},
        {"an intranet address", {{"NFC_BRIDGE_LISTEN", "192.0.2.1:8088"}}, false},
        {"origins listed", {{"NFC_BRIDGE_ALLOWED_ORIGINS", "https://app.example"}}, true},
        {"hosts alone turn nothing on", {{"NFC_BRIDGE_ALLOWED_HOSTS", "pc.example"}}, false},
        {"a bad mode comes first",
         {{"NFC_BRIDGE_MODE", "prod"}, {"NFC_BRIDGE_LISTEN", "x"}, {"NFC_BRIDGE_ALLOWED_ORIGINS", "*"}},
         false,
         "NFC_BRIDGE_MODE is set to \"prod\", which is not a mode",
         true},
        {"then the listen address",
         {{"NFC_BRIDGE_LISTEN", "x"}, {"NFC_BRIDGE_ALLOWED_ORIGINS", "*"}},
         false,
         "NFC_BRIDGE_LISTEN is set to \"x\""},
        {"then the origins",
         {{"NFC_BRIDGE_ALLOWED_ORIGINS", "*"}, {"NFC_BRIDGE_ALLOWED_HOSTS", "*"}},
         false,
         "NFC_BRIDGE_ALLOWED_ORIGINS is set to \"*\""},
        {"then the hosts",
         {{"NFC_BRIDGE_ALLOWED_HOSTS", "*"}, {"NFC_BRIDGE_CARD_TIMEOUT", "0"}},
         false,
         "NFC_BRIDGE_ALLOWED_HOSTS is set to \"*\""},
        {"then the card timeout",
         {{"NFC_BRIDGE_CARD_TIMEOUT", "0"}, {"NFC_BRIDGE_MAX_CONNECTIONS", "0"}},
         false,
         "NFC_BRIDGE_CARD_TIMEOUT is set to \"0\""},
        {"then the connection cap",
         {{"NFC_BRIDGE_MAX_CONNECTIONS", "0"}},
         false,
         "NFC_BRIDGE_MAX_CONNECTIONS is set to \"0\""},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        app::Settings settings;
        auto error = app::readSettings(
            [&](const char* name) {
                auto it = c.variables.find(name);
                return it == c.variables.end() ? nullptr : it->second.c_str();
            },
            settings);
        if (c.reportStart) {
            ASSERT_TRUE(error.has_value());
            EXPECT_TRUE(error->report.starts_with(*c.reportStart)) << error->report;
            EXPECT_EQ(error->callStack, c.callStack);
        } else {
            ASSERT_EQ(error, std::nullopt);
            EXPECT_EQ(settings.access.checkHost, c.checkHost);
        }
    }
}

TEST(Settings, AccessNotice) {
    app::Access every;
    EXPECT_EQ(app::accessNotice(every),
              "[WARNING] Every origin is allowed; every host is allowed. Any web page open in a browser here may use "
              "the reader: set NFC_BRIDGE_ALLOWED_ORIGINS to the origins of your pages.\n");
    app::Access loopback;
    loopback.checkHost = true;
    EXPECT_EQ(app::accessNotice(loopback),
              "[WARNING] Every origin is allowed; allowed hosts: localhost, 127.0.0.1, [::1]. Any web page open in a "
              "browser here may use the reader: set NFC_BRIDGE_ALLOWED_ORIGINS to the origins of your pages.\n");
    app::Access listed;
    listed.origins = {"https://app.example", "null"};
    listed.checkHost = true;
    listed.hosts = {"pc.example", "localhost"};
    EXPECT_EQ(app::accessNotice(listed),
              "Allowed origins: https://app.example, null; allowed hosts: localhost, 127.0.0.1, [::1], pc.example.");
}

}  // namespace
