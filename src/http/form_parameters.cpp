#include "http/form_parameters.hpp"

#include "text/ascii.hpp"
#include "text/list.hpp"

namespace http {
namespace {

// MIME tspecials: a backslash inside a quoted parameter value escapes one of these
// (or a double quote); before any other character it stands for itself, so that
// names such as "C:\dir" sent unescaped survive.
bool isTspecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

bool isParamNameChar(char c) { return c > 0x20 && c < 0x7F && !isTspecial(c); }

}  // namespace

// Parameters after a media type or disposition type: `s` starts at the first ";"
// (or is empty). Names are lowercased; values are quoted strings or plain text up
// to the next ";". Repeated names, a name without "=", an unterminated quote or
// text after a closing quote make the whole list malformed.
bool parseMediaParams(std::string_view s, MediaParams& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    const auto skipSpace = [&] {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    for (;;) {
        skipSpace();
        if (i == n) return true;
        if (s[i] != ';') return false;
        ++i;
        skipSpace();
        if (i == n || s[i] == ';') continue;  // trailing or doubled ";"

        const std::size_t nameStart = i;
        while (i < n && isParamNameChar(s[i])) ++i;
        if (i == nameStart) return false;
        std::string name = text::toLower(s.substr(nameStart, i - nameStart));
        skipSpace();
        if (i == n || s[i] != '=') return false;
        ++i;
        skipSpace();

        std::string value;
        if (i < n && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n && isTspecial(s[i])) {
                    value += s[i++];
                    continue;
                }
                value += c;
            }
            if (!closed) return false;
        } else {
            const std::size_t end = std::min(s.find(';', i), n);
            value = std::string(text::trimBlanks(s.substr(i, end - i)));
            i = end;
        }
        for (const auto& p : out)
            if (p.first == name) return false;
        out.emplace_back(std::move(name), std::move(value));
    }
}

const std::string* findMediaParam(const MediaParams& params, std::string_view name) {
    for (const auto& p : params)
        if (p.first == name) return &p.second;
    return nullptr;
}

// The field name of a part from its Content-Disposition value, or nullopt when
// the part is not a field: another disposition type, unparsable parameters, a
// filename parameter (a file, even with an empty name), no or an empty "name".
std::optional<std::string> formFieldName(std::string_view disposition) {
    const auto semi = disposition.find(';');
    if (!text::equalsIgnoringCase(text::trimBlanks(disposition.substr(0, semi)), "form-data")) return std::nullopt;
    MediaParams params;
    if (semi != std::string_view::npos && !parseMediaParams(disposition.substr(semi), params)) return std::nullopt;
    for (const auto& p : params)
        if (p.first == "filename" || p.first.starts_with("filename*")) return std::nullopt;
    const std::string* name = findMediaParam(params, "name");
    if (name == nullptr || name->empty()) return std::nullopt;
    return *name;
}

}  // namespace http
