// The HTTP layer's mode ("debug", "release" or "test"), read once from
// NFC_BRIDGE_MODE at start-up, and the engine notices that only "debug" writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {

enum class Mode { Debug, Release, Test };

inline constexpr const char* modeVariable = "NFC_BRIDGE_MODE";

// Unset or empty means debug; none for a value outside the three modes.
std::optional<Mode> parseMode(const char* value);

void setMode(Mode mode);
Mode mode();
inline bool debugMode() { return mode() == Mode::Debug; }

// Engine notices on standard output, "debug" mode only.
void debugNotice(std::string_view text);
void debugRoute(std::string_view method, std::string_view path, std::string_view name, std::size_t steps);
// The error notice on standard error before the fatal line, "debug" mode only.
void debugError(std::string_view text);

}  // namespace http
