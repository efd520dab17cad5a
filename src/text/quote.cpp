#include "text/quote.hpp"

#include "text/hex.hpp"
#include "text/not_graphic.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

// Printable ASCII that a quoted text keeps as it is.
bool plainAscii(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        // Runs of plain ASCII, the usual path, in one append.
        std::size_t plain = 0;
        while (plain < text.size() && plainAscii(text[plain])) ++plain;
        if (plain > 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const Utf8Char d = decodeUtf8(text);
        if (d.len == 0) {
            out += "\\x";
            appendHexDigits(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        const char32_t cp = d.cp;
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (isGraphic(cp)) {
            out.append(text.substr(0, d.len));
        } else {
            switch (cp) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (cp < 0x20 || cp == 0x7F) {
                        out += "\\x";
                        appendHexDigits(out, cp, 2);
                    } else if (cp < 0x10000) {
                        out += "\\u";
                        appendHexDigits(out, cp, 4);
                    } else {
                        out += "\\U";
                        appendHexDigits(out, cp, 8);
                    }
            }
        }
        text.remove_prefix(d.len);
    }
    out += '"';
}

bool isConsoleControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void appendEscapedControls(std::string& out, std::string_view text) {
    while (!text.empty()) {
        // Runs of printable ASCII, the usual path, in one append.
        std::size_t plain = 0;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F) ++plain;
        if (plain > 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const Utf8Char d = decodeUtf8(text);
        if (d.len == 0 || d.cp < 0x20 || d.cp == 0x7F) {
            // A byte that is no character, or a C0 control or DEL (one byte each).
            out += "\\x";
            appendHexDigits(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        if (isConsoleControl(d.cp)) {
            out += "\\u";
            appendHexDigits(out, d.cp, 4);
        } else {
            out.append(text.substr(0, d.len));
        }
        text.remove_prefix(d.len);
    }
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedControls(out, text);
    return out;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

}  // namespace text
