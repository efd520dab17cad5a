// The recovery middleware: a step that ends abnormally becomes a 500 answer and a
// report on standard error, and the server goes on.
#pragma once

#include <string>

#include "http/middleware.hpp"

namespace http {

MiddlewarePtr recoveryMiddleware();

// The request head as the recovery report shows it: the request line and the header
// lines as received, each ending in CR LF, then the empty line that closes a head;
// the value of an "Authorization" header (any letter case) written as "*".
std::string requestHead(const Request& request);

}  // namespace http
