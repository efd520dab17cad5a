#include "http/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace http {
namespace {

std::string trim(std::string_view s) {
    auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string join(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ',';
        out += v;
    }
    return out;
}

struct CorsHeaders {
    Fields preflight;
    Fields normal;
};

}  // namespace

CorsConfig defaultCorsConfig() { return CorsConfig{}; }

std::vector<std::string> normalizeList(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        std::string v = trim(value);
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        upper = c == '-';
    }
    return out;
}

Handler corsMiddleware(const CorsConfig& config) {
    auto h = std::make_shared<CorsHeaders>();
    std::vector<std::string> methods = normalizeList(config.allowMethods);
    for (auto& m : methods) std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
    std::vector<std::string> headers = normalizeList(config.allowHeaders);
    for (auto& n : headers) n = canonicalHeaderName(n);
    std::vector<std::string> exposed = normalizeList(config.exposeHeaders);
    for (auto& n : exposed) n = canonicalHeaderName(n);

    if (config.allowCredentials) {
        h->normal.set("Access-Control-Allow-Credentials", "true");
        h->preflight.set("Access-Control-Allow-Credentials", "true");
    }
    if (!exposed.empty()) h->normal.set("Access-Control-Expose-Headers", join(exposed));
    if (!methods.empty()) h->preflight.set("Access-Control-Allow-Methods", join(methods));
    if (!headers.empty()) h->preflight.set("Access-Control-Allow-Headers", join(headers));
    auto maxAge = config.maxAge.count();
    if (maxAge > 0) h->preflight.set("Access-Control-Max-Age", std::to_string(maxAge));
    if (config.allowAllOrigins) {
        h->normal.set("Access-Control-Allow-Origin", "*");
        h->preflight.set("Access-Control-Allow-Origin", "*");
    }
    const bool allowAll = config.allowAllOrigins;
    auto allowed = std::make_shared<std::vector<std::string>>(normalizeList(config.allowOrigins));

    return [h, allowAll, allowed](Context& ctx) -> asio::awaitable<void> {
        const Request& req = ctx.request();
        std::string origin = req.header("Origin");
        if (origin.empty()) co_return;
        std::string host = req.header("Host");
        if (origin == "http://" + host || origin == "https://" + host) co_return;
        if (!allowAll) {
            std::string lower = origin;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (std::find(allowed->begin(), allowed->end(), lower) == allowed->end()) {
                ctx.setStatus(403);
                co_await ctx.writeHeaderNow();
                ctx.abort();
                co_return;
            }
        }
        const Fields& add = req.method == "OPTIONS" ? h->preflight : h->normal;
        for (const auto& field : add) ctx.headers().set(field.name_string(), field.value());
        if (req.method == "OPTIONS") {
            ctx.setStatus(204);
            co_await ctx.writeHeaderNow();
            ctx.abort();
        }
        co_return;
    };
}

}  // namespace http
