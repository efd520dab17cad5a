// The cross-origin middleware.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "http/middleware.hpp"

namespace http {

struct CorsConfig {
    bool allowAllOrigins = false;
    // Origins answered when not every origin is: compared without regard to case.
    // A request from any other origin gets 403.
    std::vector<std::string> allowOrigins;
    std::vector<std::string> allowMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
    std::vector<std::string> allowHeaders{"Origin", "Content-Length", "Content-Type"};
    std::chrono::seconds maxAge = std::chrono::hours(12);
};

// The default settings: every value but "allow every origin".
CorsConfig defaultCorsConfig();

// The header values are computed here, once.
MiddlewarePtr corsMiddleware(const CorsConfig& config);

// Helpers of the header computation, shared with tests.
std::vector<std::string> normalizeList(const std::vector<std::string>& values);  // trim, lowercase, unique
std::string canonicalHeaderName(std::string_view name);

}  // namespace http
