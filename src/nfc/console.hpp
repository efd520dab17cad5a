// Where the card session's console lines go.
#pragma once

#include <functional>
#include <string_view>

namespace nfc {

// Receives one whole line, line end included, per call.
using Sink = std::function<void(std::string_view line)>;

// Standard output, unbuffered: each line goes out in one write(2).
Sink stdoutSink();

}  // namespace nfc
