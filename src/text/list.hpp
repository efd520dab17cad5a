// Lists written as text: header values and settings such as
// "https://a.example, https://b.example".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// Without blanks (spaces and tabs: HTTP's optional white space) at either end.
std::string_view trimBlanks(std::string_view text);

// The items between commas, each without the blanks around it; an empty item
// stays in the list (for the item's parser to refuse). "" gives one empty item.
std::vector<std::string_view> splitCommas(std::string_view text);

// The values with `separator` between each two.
std::string join(const std::vector<std::string>& values, std::string_view separator);

}  // namespace text
