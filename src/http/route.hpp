// A route of the engine's table: the method and exact path it answers, the
// handler that answers it, and who may use it.
#pragma once

#include <functional>
#include <string>

#include "http/asio.hpp"

namespace http {

class Context;
// A route handler: the one step of a chain that may wait.
using Handler = std::function<asio::awaitable<void>(Context&)>;

// Who may use a route: every client, or only those the cross-origin step lets
// through (the allowed origins and hosts). Routes that act on the user's behalf
// are guarded.
enum class RouteAccess { Open, Guarded };

struct Route {
    std::string method;
    std::string path;
    Handler handler;
    RouteAccess access = RouteAccess::Open;
};

}  // namespace http
