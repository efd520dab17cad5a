// The call stack as text, for the trace a recovered failure prints.
#pragma once

#include <string>

namespace console {

// A readable trace of the current call stack, one frame a line.
std::string stackTrace(int skip = 1);

}  // namespace console
