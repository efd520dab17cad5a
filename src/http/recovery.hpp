// The recovery middleware: a step that ends abnormally becomes a 500 answer and a
// report on standard error, and the server goes on.
#pragma once

#include <string>

#include "http/context.hpp"

namespace http {

Handler recoveryMiddleware();

// The request head as the recovery report shows it, "Authorization" masked.
std::string requestHead(const Request& request);

}  // namespace http
