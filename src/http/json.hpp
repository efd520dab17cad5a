// The JSON writer of the reply object: an object of integer, boolean, string,
// string-array and object members (an object written before, as JsonWritten),
// written compact with members sorted by the bytes of their names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace http {

// A member whose value is JSON written already (toJson's output): nested as is.
struct JsonWritten {
    std::string text;
    friend bool operator==(const JsonWritten&, const JsonWritten&) = default;
};

// (A string literal becomes a std::string, not a bool: C++20 does not convert a
// pointer to bool in a variant's converting constructor.)
using JsonValue = std::variant<std::int64_t, std::string, std::vector<std::string>, bool, JsonWritten>;
using JsonObject = std::map<std::string, JsonValue>;  // std::map orders names bytewise

std::string toJson(const JsonObject& object);

// A JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace http
