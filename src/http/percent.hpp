// Percent-decoding of request paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// Decodes every %XX of a path; none when an escape is malformed. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

// Escapes a decoded path for a Location header: bytes outside the unreserved
// and path characters become %XX.
std::string percentEncodePath(std::string_view path);

}  // namespace http
