#include "http/json.hpp"

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace http {

std::string jsonString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': out += "\\u003c"; break;
                case '>': out += "\\u003e"; break;
                case '&': out += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        text::appendHexByte(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const size_t len = text::decodeUtf8(s.substr(i)).len;
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        std::string_view seq = s.substr(i, len);
        if (seq == "\xE2\x80\xA8")
            out += "\\u2028";
        else if (seq == "\xE2\x80\xA9")
            out += "\\u2029";
        else
            out += seq;
        i += len;
    }
    out += '"';
    return out;
}

std::string toJson(const JsonObject& object) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : object) {
        if (!first) out += ',';
        first = false;
        out += jsonString(name);
        out += ':';
        if (const auto* n = std::get_if<std::int64_t>(&value)) {
            out += std::to_string(*n);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "true" : "false";
        } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
            out += '[';
            for (std::size_t i = 0; i < list->size(); ++i) out += (i ? "," : "") + jsonString((*list)[i]);
            out += ']';
        } else if (const auto* written = std::get_if<JsonWritten>(&value)) {
            out += written->text;
        } else {
            out += jsonString(std::get<std::string>(value));
        }
    }
    out += '}';
    return out;
}

}  // namespace http
