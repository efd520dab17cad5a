// Whole-line console output: each call is a single write(2) on an unbuffered descriptor,
// so lines of concurrent requests may alternate but are never split.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace http {

void writeOut(std::string_view text);
void writeErr(std::string_view text);

// Local time of the wall clock, broken down.
std::tm localNow();

// A readable trace of the current call stack, one frame a line.
std::string stackTrace(int skip = 1);

}  // namespace http
