// The JSON writer of the reply object: a flat object of integer, boolean, string
// and string-array members, written compact with members sorted by the bytes of their names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace http {

// (A string literal becomes a std::string, not a bool: C++20 does not convert a
// pointer to bool in a variant's converting constructor.)
using JsonValue = std::variant<std::int64_t, std::string, std::vector<std::string>, bool>;
using JsonObject = std::map<std::string, JsonValue>;  // std::map orders names bytewise

std::string toJson(const JsonObject& object);

// A JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace http
