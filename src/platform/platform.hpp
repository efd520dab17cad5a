// What differs between the systems the service runs on (Linux and Windows),
// behind a few plain calls: console writing, terminal detection, time
// conversion, stack traces and process start-up. Each system has its own
// source file (posix.cpp, windows.cpp); CMake picks one.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Stream { out, err };

// Once, first thing in main: what the process needs before it prints or serves
// (the time zone loaded while descriptors are plentiful; on Windows the console
// switched to UTF-8 output and escape sequences).
void startProcess();

// Writes the whole text to standard output or error as one write, unbuffered,
// so that lines of concurrent writers alternate but are never split.
void write(Stream stream, std::string_view text);

// True when the stream shows escape sequences as colours: a terminal (on
// Windows a console with virtual terminal processing, or the pipe of a Cygwin
// or MSYS terminal).
bool isTerminal(Stream stream);

// Broken-down local and UTC time.
std::tm localTime(std::time_t t);
std::tm utcTime(std::time_t t);

// The frames of the current call stack, one readable text each, innermost
// first; `skip` frames are left out, this function's own among them.
std::vector<std::string> callStack(int skip);

// Raises the process's soft limit on open descriptors towards `wanted` (never
// past the hard limit, never lowered): the limit now in effect. Windows has no
// such limit on sockets: `wanted` itself.
std::size_t raiseDescriptorLimit(std::size_t wanted);

}  // namespace platform
