#include "http/mode.hpp"

#include <atomic>
#include <string_view>

namespace http {
namespace {
std::atomic<Mode> current{Mode::Debug};
}

std::optional<Mode> modeFromValue(const char* value) {
    std::string_view v = value ? value : "";
    if (v.empty() || v == "debug") return Mode::Debug;
    if (v == "release") return Mode::Release;
    if (v == "test") return Mode::Test;
    return std::nullopt;
}

void setMode(Mode mode) { current.store(mode); }
Mode mode() { return current.load(); }

}  // namespace http
