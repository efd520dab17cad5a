// Percent-decoding of request paths, the Location form of a path, and the
// quoted path of the request log line.
//  - percentDecode agrees with a plain reference decoder (none on a malformed
//    escape);
//  - percentEncodePath writes only path characters and uppercase %XX escapes,
//    and decoding it gives the text back;
//  - quote writes a double-quoted, valid UTF-8 text without raw control bytes,
//    and undoing its escapes gives the text back, byte for byte;
//  - the request log line holds that quoted path and ends its only line there.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/log_format.hpp"
#include "text/quote.hpp"
#include "http/percent.hpp"

namespace {

std::optional<std::string> referenceDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (s.size() - i < 3) return std::nullopt;
        int hi = fuzz::hexDigit(s[i + 1]), lo = fuzz::hexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

// Undoes quote(): none when the text is not a well-formed quoted literal.
std::optional<std::string> unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    auto hex = [&](std::size_t at, std::size_t n) -> std::optional<std::uint32_t> {
        if (q.size() - at < n) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            int d = fuzz::hexDigit(q[at + k]);
            if (d < 0 || (q[at + k] >= 'A' && q[at + k] <= 'F')) return std::nullopt;  // lowercase only
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    };
    for (std::size_t i = 0; i < q.size();) {
        char c = q[i];
        if (c == '"') return std::nullopt;  // an unescaped quotation mark inside
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= q.size()) return std::nullopt;
        char e = q[i + 1];
        i += 2;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                auto v = hex(i, 2);
                if (!v) return std::nullopt;
                out += static_cast<char>(*v);
                i += 2;
                break;
            }
            case 'u':
            case 'U': {
                std::size_t n = e == 'u' ? 4 : 8;
                auto v = hex(i, n);
                if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
                fuzz::appendUtf8(out, *v);
                i += n;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

bool pathCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Decoding.
    const std::optional<std::string> decoded = http::percentDecode(text);
    FUZZ_CHECK(decoded == referenceDecode(text), "percentDecode differs from the reference decoder");

    // Encoding for a Location header.
    const std::string encoded = http::percentEncodePath(text);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c == '%') {
            FUZZ_CHECK(i + 2 < encoded.size(), "truncated escape in the encoded path");
            for (std::size_t k = 1; k <= 2; ++k) {
                char h = encoded[i + k];
                FUZZ_CHECK((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'), "escape digit not uppercase hex");
            }
            i += 2;
        } else {
            FUZZ_CHECK(pathCharacter(c), "a byte outside the path characters left unescaped");
        }
    }
    FUZZ_CHECK(http::percentDecode(encoded) == std::optional<std::string>(std::string(text)),
               "decoding the encoded path does not give the text");

    // The quoted form.
    const std::string quoted = text::quote(text);
    FUZZ_CHECK(fuzz::validUtf8(quoted), "quote output is not valid UTF-8");
    for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20 && c != 0x7F, "raw control byte in quote output");
    FUZZ_CHECK(unquote(quoted) == std::optional<std::string>(std::string(text)),
               "undoing the escapes of quote does not give the text");
    // The decoded path, as the log line shows it.
    if (decoded) {
        const std::string again = text::quote(*decoded);
        FUZZ_CHECK(unquote(again) == decoded, "quote of the decoded path does not round-trip");
    }

    // The request log line.
    http::LogLine line;
    line.status = 200;
    line.method = "GET";
    line.client = "127.0.0.1";
    line.path = std::string(text);
    const std::string logged = http::requestLogLine(line);
    FUZZ_CHECK(logged.size() > quoted.size() + 1 && logged.back() == '\n', "log line does not end its line");
    FUZZ_CHECK(logged.compare(logged.size() - quoted.size() - 1, quoted.size(), quoted) == 0,
               "log line does not end with the quoted path");
    FUZZ_CHECK(logged.find('\n') == logged.size() - 1, "log line split by the path");
    FUZZ_CHECK(http::displayWidth(http::alignRight(text, 15)) >= 15, "alignRight narrower than its width");
    return 0;
}
