#include "console/stack_trace.hpp"

#include "platform/platform.hpp"

namespace console {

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

}  // namespace console
