#include "http/console.hpp"

#include "platform/platform.hpp"

namespace http {

void writeOut(std::string_view text) { platform::write(platform::Stream::out, text); }
void writeErr(std::string_view text) { platform::write(platform::Stream::err, text); }

std::tm localNow() { return platform::localTime(std::time(nullptr)); }

std::string stackTrace(int skip) {
    // This function's own frame is left out too.
    std::string out;
    for (const std::string& frame : platform::callStack(skip + 1)) {
        out += "\t";
        out += frame;
        out += "\n";
    }
    return out;
}

}  // namespace http
