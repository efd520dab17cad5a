// The HTTP layer's mode ("debug", "release" or "test"), read once from
// NFC_BRIDGE_MODE at start-up. The notices that only "debug" writes: debug_notice.hpp.
#pragma once

#include <optional>

namespace http {

enum class Mode { Debug, Release, Test };

inline constexpr const char* kModeVariable = "NFC_BRIDGE_MODE";

// Unset or empty means debug; none for a value outside the three modes.
std::optional<Mode> modeFromValue(const char* value);

void setMode(Mode mode);
Mode mode();
inline bool debugMode() { return mode() == Mode::Debug; }

}  // namespace http
