// The HTTP engine: the middleware chain, the route table and the dispatch of a
// request to a route, a trailing-slash redirect or the not-found chain.
#pragma once

#include <string>
#include <vector>

#include "http/context.hpp"

namespace http {

class Engine {
public:
    // The engine starts with the middlewares that run for every request.
    explicit Engine(std::vector<Handler> middleware);

    // Attaches a middleware for all requests; it runs after those attached before.
    void use(Handler middleware);
    // Registers a route; `name` is the handler's qualified name for the console.
    void handle(std::string method, std::string path, std::string name, Handler handler);

    struct Route {
        std::string method;
        std::string path;
        std::string name;
        std::vector<Handler> chain;  // the middlewares, then the handler
    };
    const std::vector<Route>& routes() const { return routes_; }

    // Serves one request (OPTIONS * and malformed requests are the server's own).
    asio::awaitable<void> serve(Request request, Exchange& exchange) const;

private:
    const Route* find(std::string_view method, std::string_view path) const;

    std::vector<Handler> middleware_;
    std::vector<Route> routes_;
};

}  // namespace http
