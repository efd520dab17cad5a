// Durations as the console writes them (the request log line's latency, the
// accept-error retry delay).
#pragma once

#include <chrono>
#include <string>

namespace http {

// Compact duration: "0s", "850ns", "12.5µs", "1.234567ms", "1.5s", "1m15.5s",
// "1h2m3s". The shortest decimal form, no trailing zeros; once minutes show,
// seconds always show (and minutes once hours show). Negative values get "-".
std::string formatDuration(std::chrono::nanoseconds d);
void appendDuration(std::string& out, std::chrono::nanoseconds d);

// The latency as the request log line writes it: above one minute it is first
// cut to whole seconds (75.5s gives "1m15s").
std::string formatLatency(std::chrono::nanoseconds d);

}  // namespace http
