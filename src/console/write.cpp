#include "console/write.hpp"

#include "platform/platform.hpp"

namespace console {

void writeOut(std::string_view text) { platform::write(platform::Stream::out, text); }
void writeErr(std::string_view text) { platform::write(platform::Stream::err, text); }

}  // namespace console
