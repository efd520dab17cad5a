#include "http/local_now.hpp"

#include "platform/platform.hpp"

namespace http {

std::tm localNow() { return platform::localTime(std::time(nullptr)); }

}  // namespace http
