#include "console/local_now.hpp"

#include "platform/platform.hpp"

namespace console {

std::tm localNow() { return platform::localTime(std::time(nullptr)); }

}  // namespace console
