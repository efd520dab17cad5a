#include "nfc/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace nfc {

Sink stdoutSink() {
    return [](std::string_view line) {
        // One write for the whole line; the loop only covers the rare short
        // write or an interrupted call.
        while (!line.empty()) {
            ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return;
            }
            line.remove_prefix(static_cast<std::size_t>(written));
        }
    };
}

}  // namespace nfc
