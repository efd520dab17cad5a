// The command line: --version and --help; the service itself takes no
// arguments (its settings come from the environment).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

// The short usage with the settings, as --help prints it.
std::string usage();

// What the arguments (program name left out) ask for: none when the service is
// to start; otherwise the exit status, once the answer is printed (--version and
// --help on standard output, status 0; anything else: the usage on standard
// error, status 2).
std::optional<int> commandLine(const std::vector<std::string>& arguments);

}  // namespace app
