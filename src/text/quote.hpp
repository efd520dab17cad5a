// Texts from outside (paths, settings, header values) shown on the console as
// double-quoted literals, so that control bytes and invisible characters
// cannot forge or hide anything in a console line.
#pragma once

#include <string>
#include <string_view>

namespace text {

// A text as a double-quoted literal: quotation mark and backslash escaped,
// \a \b \f \n \r \t \v for those controls, \xNN for other control bytes, DEL and
// bytes that are not valid UTF-8, \uNNNN or \UNNNNNNNN for code points that are
// not graphic (U+00A0, U+2028, ...). Printable non-ASCII text is kept as is.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

}  // namespace text
