// The parameters of a Content-Type or Content-Disposition value
// ("multipart/form-data; boundary=x", "form-data; name=\"a\""), as the form
// reader (form.hpp) reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Name and value of each parameter, in the order given.
using MediaParams = std::vector<std::pair<std::string, std::string>>;

// Parameters after a media type or disposition type: `s` starts at the first ";"
// (or is empty). Names are lowercased; values are quoted strings or plain text up
// to the next ";". Repeated names, a name without "=", an unterminated quote or
// text after a closing quote make the whole list malformed (false).
bool parseMediaParams(std::string_view s, MediaParams& out);

// The value of the parameter `name`, or null.
const std::string* findMediaParam(const MediaParams& params, std::string_view name);

// The field name of a part from its Content-Disposition value, or nullopt when
// the part is not a field: another disposition type, unparsable parameters, a
// filename parameter (a file, even with an empty name), no or an empty "name".
std::optional<std::string> formFieldName(std::string_view disposition);

}  // namespace http
