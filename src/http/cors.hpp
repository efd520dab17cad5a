// The cross-origin step: the CORS headers and preflight answers, and the access
// checks of guarded routes (the Origin, the Fetch Metadata and the Host of a
// request), which refuse a request before its handler runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "http/middleware.hpp"

namespace http {

struct CorsConfig {
    bool allowAllOrigins = false;
    // The origins answered when not every origin is, each compared in the form
    // canonicalOrigin() gives ("null" may be one). A listed origin gets its own
    // origin back in Access-Control-Allow-Origin, with "Vary: Origin"; the
    // preflight of any other gets 403, and a guarded route refuses it.
    std::vector<std::string> allowOrigins;
    // When set, a guarded route is refused unless the host of the Host header
    // is localhost, 127.0.0.1, [::1] or one of allowHosts (canonicalHost()
    // forms): a name pointed at the loopback address by a hostile DNS server
    // (rebinding) does not get through.
    bool checkHost = false;
    std::vector<std::string> allowHosts;
    // Paths of guarded routes whose refusal the refused page may read: the 403
    // carries Access-Control-Allow-Origin with the request's origin (and
    // "Vary: Origin"), so that the page can tell "not allowed" from "not
    // running". Nothing but the refusal goes out to that origin.
    std::vector<std::string> readableRefusals;
    std::vector<std::string> allowMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
    std::vector<std::string> allowHeaders{"Origin", "Content-Length", "Content-Type"};
    std::chrono::seconds maxAge = std::chrono::hours(12);
};

// The default settings: every value but "allow every origin".
CorsConfig defaultCorsConfig();

// The hosts that a Host check always lets through.
inline constexpr const char* kLoopbackHosts[] = {"localhost", "127.0.0.1", "[::1]"};

// The header values are computed here, once.
MiddlewarePtr corsMiddleware(const CorsConfig& config);

// Answers a request its origin may not make: HTTP 403
// {"code":403,"error":REFUSAL}, and the refusal on the request log's line.
void answerOriginRefused(Context& ctx, const std::string& refusal);

// Helpers of the header computation, shared with tests.
std::vector<std::string> normalizeList(const std::vector<std::string>& values);  // trim, lowercase, unique
std::string canonicalHeaderName(std::string_view name);

}  // namespace http
