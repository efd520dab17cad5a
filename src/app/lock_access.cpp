#include "app/lock_access.hpp"

#include <algorithm>

#include "http/origin.hpp"
#include "http/texts.hpp"

namespace app {

std::optional<std::string> lockRefusal(const Access& access, const http::Request& request) {
    const std::string_view origin = request.header("Origin");
    if (origin.empty()) {
        if (http::crossSiteFetch(request.header("Sec-Fetch-Site"))) return http::texts::originNotAllowed("null");
        return std::nullopt;
    }
    const std::optional<std::string> canonical = http::canonicalOrigin(origin);
    const bool listed = canonical && *canonical != "null" &&
                        std::find(access.origins.begin(), access.origins.end(), *canonical) != access.origins.end();
    if (!listed) return http::texts::originNotAllowed(origin);
    return std::nullopt;
}

}  // namespace app
