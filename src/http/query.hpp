// The parameters of a request's query ("a=1&b=2"), as routes read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The value of the first parameter called `name` in `rawQuery` (the query
// without its "?"), percent-decoded with "+" as a space; "" for a name
// without "=". None when the query has no such parameter, or its value's
// escape is malformed (a value that cannot be read is not the one asked for).
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view name);

}  // namespace http
