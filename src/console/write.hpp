// Whole-line console output: each call is a single write(2) on an unbuffered descriptor,
// so lines of concurrent requests may alternate but are never split.
#pragma once

#include <string_view>

namespace console {

void writeOut(std::string_view text);
void writeErr(std::string_view text);

}  // namespace console
