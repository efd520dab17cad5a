// Which code points a quoted text keeps as they are. The table behind it is
// generated (not_graphic.py, beside it) from a fixed Unicode version.
#pragma once

namespace text {

// Printable ASCII, or from U+00A0 up a code point whose general category is
// neither Z (separators) nor C (controls, format, surrogates, private use,
// unassigned).
bool isGraphic(char32_t cp);

}  // namespace text
