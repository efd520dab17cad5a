// The request logger: one console line for every request that runs the chain,
// written once its answer has gone out.
#pragma once

#include "http/middleware.hpp"

namespace http {

// Colours are decided here, once: on when standard output is a terminal and TERM is not "dumb".
MiddlewarePtr requestLogger();

}  // namespace http
