#include "http/engine.hpp"

#include <boost/beast/http/field.hpp>

#include "console/stack_trace.hpp"
#include "http/debug_notice.hpp"
#include "http/percent.hpp"
#include "http/texts.hpp"

namespace http {
namespace {

std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '"': out += "&#34;"; break;
            default: out += c;
        }
    }
    return out;
}

// The trailing-slash redirect to `other`: 301 for GET, 307 for any other method.
void redirect(Context& ctx, const std::string& other) {
    const Request& request = ctx.request();
    bool get = request.method == "GET";
    unsigned status = get ? 301 : 307;
    std::string location = percentEncodePath(other);
    if (request.hasQuery) location += "?" + request.rawQuery;
    debugNotice(texts::redirectNotice(status, other, location));
    ctx.headers().set(boost::beast::http::field::location, location);
    if (get) {
        ctx.write(status, "text/html; charset=utf-8", texts::movedPermanently(htmlEscape(location)));
    } else {
        ctx.setStatus(status);
        ctx.writeHeaderNow();
    }
}

}  // namespace

Engine::Engine(std::vector<MiddlewarePtr> middleware) : middleware_(std::move(middleware)) {}

void Engine::use(MiddlewarePtr middleware) { middleware_.push_back(std::move(middleware)); }

void Engine::handle(std::string method, std::string path, const std::string& name, Handler handler,
                    RouteAccess access) {
    debugRoute(method, path, name, middleware_.size() + 1);
    routes_.push_back(Route{std::move(method), std::move(path), std::move(handler), access});
}

const Route* Engine::find(std::string_view method, std::string_view path) const {
    for (const Route& route : routes_)
        if (route.path == path && route.method == method) return &route;  // paths differ first, mostly by size
    return nullptr;
}

std::optional<std::string> Engine::slashVariant(std::string_view method, std::string_view path) const {
    const bool endsInSlash = path.size() > 1 && path.back() == '/';
    for (const Route& route : routes_) {
        const std::string_view other = route.path;
        // Compared in place: the other path is built only for a redirect.
        const bool variant = endsInSlash
                                 ? other == path.substr(0, path.size() - 1)
                                 : other.size() == path.size() + 1 && other.back() == '/' && other.starts_with(path);
        if (variant && route.method == method) return route.path;
    }
    return std::nullopt;
}

void Engine::fail(Context& ctx, const std::exception_ptr& failure, const std::string& trace) const {
    if (!ctx.recoverer_) std::rethrow_exception(failure);
    middleware_[*ctx.recoverer_]->recover(ctx, failure, trace);
}

bool Engine::start(Context& ctx) const {
    const Request& request = ctx.request();
    const Route* route = find(request.method, request.path);
    if (route == nullptr) {
        // Trailing-slash redirect: the same method has a route one "/" shorter or longer.
        const std::string& path = request.path;
        if (std::optional<std::string> other = slashVariant(request.method, path)) {
            redirect(ctx, *other);
            return false;  // no middleware runs for it
        }
        // The not-found chain: the middlewares alone, then the 404 answer unless a step answered.
        ctx.setStatus(404);
    }
    ctx.route_ = route;
    ctx.guarded_ = route != nullptr && route->access == RouteAccess::Guarded;

    for (std::size_t i = 0; i < middleware_.size() && !ctx.aborted(); ++i) {
        Middleware& step = *middleware_[i];
        ctx.entered_ = i + 1;
        try {
            step.before(ctx);
        } catch (...) {
            fail(ctx, std::current_exception(), console::stackTrace(2));
        }
        if (step.recovers()) ctx.recoverer_ = i;
    }
    return route != nullptr && !ctx.aborted();
}

asio::awaitable<void> Engine::runHandler(Context& ctx) const {
    std::exception_ptr failure;
    std::string trace;
    try {
        co_await ctx.route_->handler(ctx);
    } catch (...) {
        failure = std::current_exception();
        trace = console::stackTrace(2);
    }
    if (failure) fail(ctx, failure, trace);
}

void Engine::complete(Context& ctx) const {
    if (ctx.written()) return;
    if (ctx.route_ == nullptr && ctx.status() == 404)
        ctx.writeFixed(404, "text/plain", texts::kNotFound);
    else
        ctx.writeHeaderNow();
}

asio::awaitable<void> Engine::serve(Context& ctx) const {
    const Request& request = ctx.request();
    // The server's own answer to "OPTIONS *": no route, no middleware.
    if (request.method == "OPTIONS" && request.target == "*") {
        ctx.writeHeaderNow();
        co_await ctx.exchange_.sendAnswer(ctx.answer());
        co_return;
    }
    if (start(ctx)) co_await runHandler(ctx);
    complete(ctx);
    if (ctx.streaming()) {
        co_await ctx.exchange_.endStream();
    } else if (!ctx.dropped()) {
        error_code ec = co_await ctx.exchange_.sendAnswer(ctx.answer());
        if (ec) ctx.addError(ec.message());
    }
    finish(ctx);
}

void Engine::finish(Context& ctx) const {
    for (std::size_t i = ctx.entered_; i-- > 0;) middleware_[i]->after(ctx);
}

}  // namespace http
