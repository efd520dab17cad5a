// The request logger: one console line for every request that runs the chain,
// written once the rest of the chain has finished.
#pragma once

#include "http/context.hpp"

namespace http {

// Colours are decided here, once: on when standard output is a terminal and TERM is not "dumb".
Handler requestLogger();

}  // namespace http
