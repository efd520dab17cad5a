// The wall clock's local time, which stamps the console's notices and errors.
#pragma once

#include <ctime>

namespace console {

// Local time of the wall clock, broken down.
std::tm localNow();

}  // namespace console
