// ASCII letter case. Names, schemes, header values and reader names are
// compared in ASCII alone: bytes beyond ASCII stay as they are, whatever the
// C locale says.
#pragma once

#include <string>
#include <string_view>

namespace text {

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 'a'..'z' to 'A'..'Z'; every other byte as it is.
constexpr char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with its ASCII letters in lower case.
std::string toLower(std::string_view text);

// Equal apart from the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// `part` occurs in `text`, apart from the case of ASCII letters.
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace text
