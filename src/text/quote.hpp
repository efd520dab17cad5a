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

// Code points that a console line never shows as they are, even where its text
// is written without quotes: C0 controls, DEL, C1 controls (U+0080-U+009F: CSI,
// U+009B, drives a VTE terminal or screen like ESC [ does), and the bidirectional
// and format controls that reorder or hide what follows (U+061C, U+200E-U+200F,
// U+202A-U+202E, U+2066-U+2069).
bool isConsoleControl(char32_t cp);

// A text as it stands in a console line whose layout is fixed (the echo line, the
// request log's error lines, the redirect notice, the late-result line, the
// recovery report): no quotes added and nothing else escaped, so ordinary text,
// a backslash or a quotation mark included, reads as sent; \xNN for a C0 control,
// DEL and each byte that is not valid UTF-8, \uNNNN for the other code points of
// isConsoleControl. Same escapes as quote() but for the named ones (\n ...).
std::string escapeControls(std::string_view text);
void appendEscapedControls(std::string& out, std::string_view text);

}  // namespace text
