#include "app/replies.hpp"

#include <cstdint>

#include "text/hex.hpp"

namespace app {

http::JsonObject reply(const nfc::Result& result, const char* member) {
    if (result.error) return {{"code", std::int64_t{500}}, {"error", result.error->text}};
    return {{"code", std::int64_t{200}}, {member, result.text}};
}

std::string echoLine(std::string_view data) {
    std::string line = "data ";
    line.reserve(line.size() + data.size() + 1);
    for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            text::appendHexByte(line, byte);
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

}  // namespace app
