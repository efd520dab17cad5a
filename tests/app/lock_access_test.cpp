// Who may make a tag read-only: a table of requests against access settings.
#include "app/lock_access.hpp"

#include <gtest/gtest.h>

namespace {

struct LockRow {
    const char* name;
    std::vector<std::string> origins;  // NFC_BRIDGE_ALLOWED_ORIGINS, canonical; none: every origin
    std::string origin;                // the Origin header; "" for none
    std::string fetchSite;             // Sec-Fetch-Site; "" for none
    std::optional<std::string> refusal;
};

TEST(LockAccess, OnlyListedOriginsAndLocalPrograms) {
    const std::vector<std::string> listed = {"https://shop.example", "null"};
    const std::vector<LockRow> rows = {
        {"listed", listed, "https://shop.example", "cross-site", std::nullopt},
        {"listed, default port written", listed, "https://shop.example:443", "", std::nullopt},
        {"not listed", listed, "https://evil.example", "", "origin not allowed: https://evil.example"},
        {"every origin allowed", {}, "https://shop.example", "", "origin not allowed: https://shop.example"},
        {"null even when listed", listed, "null", "", "origin not allowed: null"},
        {"no origin, cross-site", listed, "", "cross-site", "origin not allowed: null"},
        {"no origin, same-site", {}, "", "same-site", "origin not allowed: null"},
        {"no origin, typed by the user", {}, "", "none", std::nullopt},
        {"local program", {}, "", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app::Access access;
        access.origins = row.origins;
        http::Request request;
        if (!row.origin.empty()) request.headers.set("Origin", row.origin);
        if (!row.fetchSite.empty()) request.headers.set("Sec-Fetch-Site", row.fetchSite);
        EXPECT_EQ(app::lockRefusal(access, request), row.refusal);
    }
}

}  // namespace
