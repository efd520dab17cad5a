// The HTTP engine: the middleware chain, the route table and the whole road of a
// request once its head has been read: the dispatch to a route, a trailing-slash
// redirect or the not-found chain, the answer sent through the connection, and the
// middlewares' after() steps once it has gone out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/context.hpp"
#include "http/middleware.hpp"
#include "http/route.hpp"

namespace http {

class Engine {
public:
    // The engine starts with the middlewares that run for every request.
    explicit Engine(std::vector<MiddlewarePtr> middleware);

    // Attaches a middleware for all requests; it runs after those attached before.
    void use(MiddlewarePtr middleware);
    // Registers a route; `name` is the handler's qualified name for the console.
    void handle(std::string method, std::string path, const std::string& name, Handler handler,
                RouteAccess access = RouteAccess::Open);

    // Serves one request: the answer goes out through the context's connection
    // (unless a step dropped it), then the after() steps run.
    asio::awaitable<void> serve(Context& ctx) const;

private:
    // The road in parts, so that only a route handler costs a coroutine: start()
    // runs the middlewares (or answers the redirect) and is true when a route
    // handler is left to run; complete() adds the 404 or empty answer where none
    // was written; finish() runs the after() steps.
    bool start(Context& ctx) const;
    asio::awaitable<void> runHandler(Context& ctx) const;
    void complete(Context& ctx) const;
    void finish(Context& ctx) const;
    const Route* find(std::string_view method, std::string_view path) const;
    // The path of the method's route one "/" shorter than `path` (when it ends
    // in "/") or one "/" longer (when it does not), for the trailing-slash
    // redirect; none when there is no such route.
    std::optional<std::string> slashVariant(std::string_view method, std::string_view path) const;
    // A failure of a step after the recovering middleware goes to it; any other
    // failure is rethrown.
    void fail(Context& ctx, const std::exception_ptr& failure, const std::string& trace) const;

    std::vector<MiddlewarePtr> middleware_;
    std::vector<Route> routes_;
};

}  // namespace http
