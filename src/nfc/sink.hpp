// Where the card session's console lines go: main.cpp hands it standard
// output, the tests a recorder.
#pragma once

#include <functional>
#include <string_view>

namespace nfc {

// Receives one whole line, line end included, per call.
using Sink = std::function<void(std::string_view line)>;

}  // namespace nfc
