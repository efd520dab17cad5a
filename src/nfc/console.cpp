#include "nfc/console.hpp"

#include "platform/platform.hpp"

namespace nfc {

Sink stdoutSink() {
    // One write for the whole line (platform::write continues only a short one).
    return [](std::string_view line) { platform::write(platform::Stream::out, line); };
}

}  // namespace nfc
