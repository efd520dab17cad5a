#include "http/cors.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <boost/beast/core/string.hpp>

#include "http/json.hpp"
#include "http/origin.hpp"
#include "http/texts.hpp"
#include "text/ascii.hpp"
#include "text/list.hpp"

namespace http {
namespace {

// "http://" + host or "https://" + host, compared byte for byte.
bool sameOrigin(std::string_view origin, std::string_view host) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
            origin.substr(scheme.size()) == host)
            return true;
    }
    return false;
}

bool contains(const std::vector<std::string>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

class Cors final : public Middleware {
public:
    explicit Cors(const CorsConfig& config)
        : allowAll_(config.allowAllOrigins), checkHost_(config.checkHost), readableRefusals_(config.readableRefusals) {
        for (const auto& origin : normalizeList(config.allowOrigins))
            allowed_.push_back(canonicalOrigin(origin).value_or(origin));
        for (const char* host : kLoopbackHosts) hosts_.push_back(host);
        for (const auto& host : normalizeList(config.allowHosts)) {
            std::string canonical = canonicalHost(host).value_or(host);
            if (!contains(hosts_, canonical)) hosts_.push_back(canonical);
        }

        std::vector<std::string> methods = normalizeList(config.allowMethods);
        for (auto& m : methods)
            for (char& c : m) c = text::toUpper(c);
        std::vector<std::string> headers = normalizeList(config.allowHeaders);
        for (auto& n : headers) n = canonicalHeaderName(n);

        // Both header sets as the lines they go out as, made once.
        auto line = [](std::string& out, std::string_view name, std::string_view value) {
            out.append(name).append(": ").append(value).append("\r\n");
        };
        if (!methods.empty()) line(preflight_, "Access-Control-Allow-Methods", text::join(methods, ","));
        if (!headers.empty()) line(preflight_, "Access-Control-Allow-Headers", text::join(headers, ","));
        auto maxAge = config.maxAge.count();
        if (maxAge > 0) line(preflight_, "Access-Control-Max-Age", std::to_string(maxAge));
        if (allowAll_) {
            line(normal_, "Access-Control-Allow-Origin", "*");
            line(preflight_, "Access-Control-Allow-Origin", "*");
        }
    }

    void before(Context& ctx) override {
        const Request& req = ctx.request();
        std::string_view origin = req.header("Origin");
        const bool preflight = req.method == "OPTIONS";
        const bool crossOrigin = !origin.empty() && !sameOrigin(origin, req.header("Host"));
        if (crossOrigin) {
            const bool answered = allowAll_ || listed(origin);
            // An origin not listed learns nothing from the headers: its preflight is
            // refused, and its other requests are answered without CORS headers, so
            // that the browser keeps the answer from the page.
            if (!answered && preflight) {
                refuse(ctx, texts::originNotAllowed(origin));
                return;
            }
            if (answered) {
                if (!allowAll_) {
                    ctx.headers().set("Access-Control-Allow-Origin",
                                      boost::beast::string_view(origin.data(), origin.size()));
                    ctx.headers().set("Vary", "Origin");
                }
                ctx.setFixedHeaders(preflight ? preflight_ : normal_);
                if (preflight) {
                    ctx.setStatus(204);
                    ctx.writeHeaderNow();
                    ctx.abort();
                    return;
                }
            }
        }
        // A guarded route is checked after the CORS headers are set, so that a
        // listed page can read why it was refused.
        if (ctx.guarded()) {
            if (auto refusal = guardedRefusal(req)) {
                // A refusal the refused page may read (GET /status) gets its origin,
                // unless the headers answer it already (a listed origin; "*" when
                // every origin is).
                if (!allowAll_ && crossOrigin && ctx.headers().count("Access-Control-Allow-Origin") == 0 &&
                    contains(readableRefusals_, req.path)) {
                    ctx.headers().set("Access-Control-Allow-Origin",
                                      boost::beast::string_view(origin.data(), origin.size()));
                    ctx.headers().set("Vary", "Origin");
                }
                answerOriginRefused(ctx, *refusal);
                ctx.abort();
            }
        }
    }

private:
    bool listed(std::string_view origin) const {
        auto canonical = canonicalOrigin(origin);
        return canonical && contains(allowed_, *canonical);
    }

    // Why a guarded route refuses the request, if it does.
    std::optional<std::string> guardedRefusal(const Request& req) const {
        if (checkHost_) {
            std::string_view host = hostOfHostHeader(req.header("Host"));
            auto canonical = canonicalHost(host);
            if (!canonical || !contains(hosts_, *canonical)) return texts::hostNotAllowed(host);
        }
        if (!allowAll_) {
            std::string_view origin = req.header("Origin");
            if (!origin.empty()) {
                if (!listed(origin)) return texts::originNotAllowed(origin);
            } else if (crossSiteFetch(req.header("Sec-Fetch-Site"))) {
                // No Origin header (an image or a link of another site): the browser
                // would call it an opaque origin.
                return texts::originNotAllowed("null");
            }
        }
        return std::nullopt;
    }

    // A refused preflight: 403 and no CORS headers.
    static void refuse(Context& ctx, std::string reason) {
        ctx.setStatus(403);
        ctx.writeHeaderNow();
        ctx.addError(std::move(reason));
        ctx.abort();
    }

    const bool allowAll_;
    const bool checkHost_;
    std::vector<std::string> allowed_;
    std::vector<std::string> hosts_;
    const std::vector<std::string> readableRefusals_;
    std::string preflight_;
    std::string normal_;
};

}  // namespace

CorsConfig defaultCorsConfig() { return CorsConfig{}; }

void answerOriginRefused(Context& ctx, const std::string& refusal) {
    ctx.json(403, JsonObject{{"code", std::int64_t{403}}, {"error", refusal}});
    ctx.addError(refusal);
}

MiddlewarePtr corsMiddleware(const CorsConfig& config) { return std::make_shared<Cors>(config); }

std::vector<std::string> normalizeList(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        std::string v = text::toLower(text::trimBlanks(value));
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        c = upper ? text::toUpper(c) : text::toLower(c);
        upper = c == '-';
    }
    return out;
}

}  // namespace http
