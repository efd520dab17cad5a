// Text conversions for the Windows API: UTF-8 inside the service, UTF-16 in
// the wide ("W") calls, and the system's own messages.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (FormatMessage), in English where the
// system has it, else in the user's language; without the trailing line break.
// Empty when the system has no message for the code.
std::string systemMessage(unsigned long code);

}  // namespace platform
