#include "http/mode.hpp"

#include <atomic>

#include "http/console.hpp"
#include "http/log_format.hpp"

namespace http {
namespace {
std::atomic<Mode> current{Mode::Debug};
}

std::optional<Mode> parseMode(const char* value) {
    std::string_view v = value ? value : "";
    if (v.empty() || v == "debug") return Mode::Debug;
    if (v == "release") return Mode::Release;
    if (v == "test") return Mode::Test;
    return std::nullopt;
}

void setMode(Mode mode) { current.store(mode); }
Mode mode() { return current.load(); }

void debugNotice(std::string_view text) {
    if (debugMode()) writeOut(debugLine(text));
}

void debugRoute(std::string_view method, std::string_view path, std::string_view name, std::size_t steps) {
    if (debugMode()) writeOut(routeNotice(method, path, name, steps));
}

void debugError(std::string_view text) {
    if (debugMode()) writeErr(errorNotice(text));
}

}  // namespace http
