#include "app/replies.hpp"

#include <cstdint>

#include "text/quote.hpp"

namespace app {

http::JsonObject reply(const nfc::Result& result, const char* member) {
    if (result.error) return {{"code", std::int64_t{500}}, {"error", result.error->text}};
    return {{"code", std::int64_t{200}}, {member, result.text}};
}

std::string echoLine(std::string_view data) {
    std::string line = "data ";
    line.reserve(line.size() + data.size() + 1);
    text::appendEscapedControls(line, data);
    line += '\n';
    return line;
}

}  // namespace app
