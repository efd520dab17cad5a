#include "http/engine.hpp"

#include <boost/beast/http/field.hpp>

#include "http/mode.hpp"
#include "http/percent.hpp"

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
asio::awaitable<void> redirect(const Request& request, const std::string& other, Exchange& exchange) {
    bool get = request.method == "GET";
    unsigned status = get ? 301 : 307;
    std::string location = percentEncodePath(other);
    if (request.hasQuery) location += "?" + request.rawQuery;
    debugNotice("redirecting request " + std::to_string(status) + ": " + other + " --> " + location);
    Fields headers;
    headers.set(boost::beast::http::field::location, location);
    std::string body;
    if (get) {
        headers.set(boost::beast::http::field::content_type, "text/html; charset=utf-8");
        body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
    }
    co_await exchange.send(status, std::move(headers), std::move(body));
}

}  // namespace

Engine::Engine(std::vector<Handler> middleware) : middleware_(std::move(middleware)) {}

void Engine::use(Handler middleware) {
    middleware_.push_back(std::move(middleware));
    for (Route& route : routes_) route.chain.insert(route.chain.end() - 1, middleware_.back());
}

void Engine::handle(std::string method, std::string path, std::string name, Handler handler) {
    Route route{std::move(method), std::move(path), std::move(name), middleware_};
    route.chain.push_back(std::move(handler));
    debugRoute(route.method, route.path, route.name, route.chain.size());
    routes_.push_back(std::move(route));
}

const Engine::Route* Engine::find(std::string_view method, std::string_view path) const {
    for (const Route& route : routes_)
        if (route.method == method && route.path == path) return &route;
    return nullptr;
}

asio::awaitable<void> Engine::serve(Request request, Exchange& exchange) const {
    const Route* route = find(request.method, request.path);
    if (route == nullptr) {
        // Trailing-slash redirect: the same method has a route one "/" shorter or longer.
        const std::string& path = request.path;
        std::string other = (path.size() > 1 && path.back() == '/') ? path.substr(0, path.size() - 1) : path + "/";
        if (find(request.method, other) != nullptr) {
            co_await redirect(request, other, exchange);
            co_return;
        }
    }

    // A route runs its chain; any other request the middlewares alone (the not-found
    // chain), then the 404 answer unless a step answered. One context serves both, so
    // that this frame, allocated for every request, stays small.
    Context ctx(std::move(request), exchange, route != nullptr ? route->chain : middleware_);
    if (route == nullptr) ctx.setStatus(404);
    co_await ctx.next();
    if (route == nullptr && ctx.status() == 404) co_await ctx.write(404, "text/plain", "404 page not found");
    else co_await ctx.writeHeaderNow();
}

}  // namespace http
