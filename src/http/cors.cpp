#include "http/cors.hpp"

#include <algorithm>
#include <cctype>

#include <boost/beast/core/string.hpp>

#include "http/text.hpp"

namespace http {
namespace {

std::string join(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ',';
        out += v;
    }
    return out;
}

// "http://" + host or "https://" + host, compared byte for byte.
bool sameOrigin(std::string_view origin, std::string_view host) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
            origin.substr(scheme.size()) == host)
            return true;
    }
    return false;
}

class Cors final : public Middleware {
public:
    explicit Cors(const CorsConfig& config) : allowAll_(config.allowAllOrigins), allowed_(normalizeList(config.allowOrigins)) {
        std::vector<std::string> methods = normalizeList(config.allowMethods);
        for (auto& m : methods) std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
        std::vector<std::string> headers = normalizeList(config.allowHeaders);
        for (auto& n : headers) n = canonicalHeaderName(n);

        if (!methods.empty()) preflight_.set("Access-Control-Allow-Methods", join(methods));
        if (!headers.empty()) preflight_.set("Access-Control-Allow-Headers", join(headers));
        auto maxAge = config.maxAge.count();
        if (maxAge > 0) preflight_.set("Access-Control-Max-Age", std::to_string(maxAge));
        if (allowAll_) {
            normal_.set("Access-Control-Allow-Origin", "*");
            preflight_.set("Access-Control-Allow-Origin", "*");
        }
    }

    void before(Context& ctx) override {
        const Request& req = ctx.request();
        std::string_view origin = req.header("Origin");
        if (origin.empty() || sameOrigin(origin, req.header("Host"))) return;
        if (!allowAll_ && !listed(origin)) {
            ctx.setStatus(403);
            ctx.writeHeaderNow();
            ctx.abort();
            return;
        }
        const bool preflight = req.method == "OPTIONS";
        for (const auto& field : preflight ? preflight_ : normal_) ctx.headers().set(field.name_string(), field.value());
        if (preflight) {
            ctx.setStatus(204);
            ctx.writeHeaderNow();
            ctx.abort();
        }
    }

private:
    bool listed(std::string_view origin) const {
        return std::any_of(allowed_.begin(), allowed_.end(), [&](const std::string& allowed) {
            return boost::beast::iequals(allowed, boost::beast::string_view(origin.data(), origin.size()));
        });
    }

    const bool allowAll_;
    const std::vector<std::string> allowed_;
    Fields preflight_;
    Fields normal_;
};

}  // namespace

CorsConfig defaultCorsConfig() { return CorsConfig{}; }

MiddlewarePtr corsMiddleware(const CorsConfig& config) { return std::make_shared<Cors>(config); }

std::vector<std::string> normalizeList(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        std::string v(trimOws(value));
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

}  // namespace http
