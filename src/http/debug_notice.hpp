// The engine notices that only "debug" mode writes (mode.hpp): start-up lines,
// the route list, redirects, and the error notice before the fatal line.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/mode.hpp"

namespace http {

// Engine notices on standard output, "debug" mode only.
void debugNotice(std::string_view text);
void debugRoute(std::string_view method, std::string_view path, std::string_view name, std::size_t steps);
// The error notice on standard error before the fatal line, "debug" mode only.
void debugError(std::string_view text);

}  // namespace http
