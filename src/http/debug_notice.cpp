#include "http/debug_notice.hpp"

#include "console/write.hpp"
#include "http/log_format.hpp"

namespace http {

void debugNotice(std::string_view text) {
    if (debugMode()) console::writeOut(debugLine(text));
}

void debugRoute(std::string_view method, std::string_view path, std::string_view name, std::size_t steps) {
    if (debugMode()) console::writeOut(routeNotice(method, path, name, steps));
}

void debugError(std::string_view text) {
    if (debugMode()) console::writeErr(errorNotice(text));
}

}  // namespace http
