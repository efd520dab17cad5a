// The HTTP engine: the middleware chain, the route table and the dispatch of a
// request to a route, a trailing-slash redirect or the not-found chain.
//
// A request's road is taken in parts, so that the session suspends only where a
// route handler waits: start() runs the middlewares (or answers the redirect),
// runHandler() the route handler, complete() adds the 404 or empty answer where
// none was written; once the session has sent the answer, finish() runs the
// middlewares' after() steps.
#pragma once

#include <string>
#include <vector>

#include "http/context.hpp"
#include "http/middleware.hpp"

namespace http {

class Engine {
public:
    // The engine starts with the middlewares that run for every request.
    explicit Engine(std::vector<MiddlewarePtr> middleware);

    // Attaches a middleware for all requests; it runs after those attached before.
    void use(MiddlewarePtr middleware);
    // Registers a route; `name` is the handler's qualified name for the console.
    // A card route reaches the card reader: middlewares can tell its requests by
    // Context::cardRoute().
    void handle(std::string method, std::string path, std::string name, Handler handler, bool cardRoute = false);

    // True when a route handler is left to run.
    bool start(Context& ctx) const;
    asio::awaitable<void> runHandler(Context& ctx) const;
    void complete(Context& ctx) const;
    void finish(Context& ctx) const;

private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
        bool cardRoute;
    };
    const Route* find(std::string_view method, std::string_view path) const;
    // A failure of a step after the recovering middleware goes to it; any other
    // failure is rethrown.
    void fail(Context& ctx, std::exception_ptr failure, const std::string& trace) const;

    std::vector<MiddlewarePtr> middleware_;
    std::vector<Route> routes_;
};

}  // namespace http
