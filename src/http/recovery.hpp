// The recovery middleware: a step that ends abnormally becomes a 500 answer and a
// report on standard error, and the server goes on.
#pragma once

#include <string>
#include <string_view>

#include "http/middleware.hpp"

namespace http {

MiddlewarePtr recoveryMiddleware();

// What the recovery report shows of a header value that is a credential.
inline constexpr std::string_view kMaskedValue = "*";

// The request head as the recovery report shows it: the request line and the header
// lines as received, each ending in CR LF, then the empty line that closes a head;
// the value of an "Authorization" or "Cookie" header (any letter case) written as
// kMaskedValue, the target and the other values with their console controls
// escaped (text::escapeControls).
std::string requestHead(const Request& request);

}  // namespace http
