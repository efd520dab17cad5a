// The JSON writer of the reply object. The input becomes a flat object of
// string and integer members; the output must be compact, valid UTF-8 without
// the characters the writer escapes, and parse back (with a small strict
// parser written here) to the members in order, each string with its invalid
// bytes replaced by U+FFFD.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "http/json.hpp"

namespace {

struct Parser {
    std::string_view in;
    std::size_t pos = 0;

    bool eat(char c) {
        if (pos < in.size() && in[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    std::optional<std::uint32_t> hex4() {
        if (in.size() - pos < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = fuzz::hexDigit(in[pos + i]);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        pos += 4;
        return v;
    }

    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        for (;;) {
            if (pos >= in.size()) return std::nullopt;
            unsigned char c = static_cast<unsigned char>(in[pos++]);
            if (c == '"') return out;
            if (c < 0x20) return std::nullopt;  // raw control characters are not JSON
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos >= in.size()) return std::nullopt;
            char e = in[pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto v = hex4();
                    if (!v) return std::nullopt;
                    char32_t cp = *v;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!eat('\\') || !eat('u')) return std::nullopt;
                        auto lo = hex4();
                        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return std::nullopt;
                    }
                    fuzz::appendUtf8(out, cp);
                    break;
                }
                default: return std::nullopt;
            }
        }
    }

    std::optional<std::int64_t> integer() {
        bool negative = eat('-');
        std::size_t start = pos;
        while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') ++pos;
        std::string_view digits = in.substr(start, pos - start);
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
        // Accumulate as a negative number so that INT64_MIN fits.
        std::int64_t v = 0;
        for (char d : digits) {
            if (v < (INT64_MIN + (d - '0')) / 10) return std::nullopt;
            v = v * 10 - (d - '0');
        }
        if (!negative) {
            if (v == INT64_MIN) return std::nullopt;
            v = -v;
        }
        return v;
    }
};

using Member = std::pair<std::string, http::JsonValue>;

std::optional<std::vector<Member>> parseObject(std::string_view text) {
    Parser p{text};
    std::vector<Member> members;
    if (!p.eat('{')) return std::nullopt;
    if (!p.eat('}')) {
        do {
            auto name = p.string();
            if (!name || !p.eat(':')) return std::nullopt;
            if (p.pos < text.size() && text[p.pos] == '"') {
                auto value = p.string();
                if (!value) return std::nullopt;
                members.emplace_back(std::move(*name), std::move(*value));
            } else {
                auto value = p.integer();
                if (!value) return std::nullopt;
                members.emplace_back(std::move(*name), *value);
            }
        } while (p.eat(','));
        if (!p.eat('}')) return std::nullopt;
    }
    if (p.pos != text.size()) return std::nullopt;  // nothing after the object, not even a line end
    return members;
}

void checkEscaped(std::string_view out) {
    FUZZ_CHECK(fuzz::validUtf8(out), "output is not valid UTF-8");
    for (unsigned char c : out) {
        FUZZ_CHECK(c >= 0x20, "raw control character in the output");
        FUZZ_CHECK(c != '<' && c != '>' && c != '&', "raw < > or & in the output");
    }
    FUZZ_CHECK(out.find("\xE2\x80\xA8") == std::string_view::npos && out.find("\xE2\x80\xA9") == std::string_view::npos,
               "raw U+2028 or U+2029 in the output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    http::JsonObject object;
    const int members = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < members; ++i) {
        std::string name = in.ConsumeRandomLengthString(32);
        if (in.ConsumeBool())
            object[name] = in.ConsumeIntegral<std::int64_t>();
        else
            object[name] = in.ConsumeRandomLengthString(512);
    }
    std::string rest = in.ConsumeRemainingBytesAsString();
    object["~rest"] = rest;

    // A single string literal.
    const std::string literal = http::jsonString(rest);
    checkEscaped(literal);
    {
        Parser p{literal};
        auto back = p.string();
        FUZZ_CHECK(back && p.pos == literal.size(), "jsonString output is not one JSON string");
        FUZZ_CHECK(*back == fuzz::replaceInvalid(rest), "jsonString does not decode to the text");
        if (fuzz::validUtf8(rest)) FUZZ_CHECK(*back == rest, "valid UTF-8 did not round-trip");
        // The decoded text is valid UTF-8: written again, it reads back unchanged.
        const std::string again = http::jsonString(*back);
        Parser p2{again};
        FUZZ_CHECK(p2.string() == back && p2.pos == again.size(), "the decoded text does not round-trip");
    }

    // The whole object.
    const std::string out = http::toJson(object);
    checkEscaped(out);
    auto parsed = parseObject(out);
    FUZZ_CHECK(parsed.has_value(), "toJson output does not parse as a compact flat object: " + out);
    FUZZ_CHECK(parsed->size() == object.size(), "member count differs");
    std::size_t i = 0;
    const std::string* previous = nullptr;
    for (const auto& [name, value] : object) {
        const Member& m = (*parsed)[i++];
        if (previous) FUZZ_CHECK(*previous < name, "members not sorted by name bytes");
        previous = &name;
        FUZZ_CHECK(m.first == fuzz::replaceInvalid(name), "member name differs");
        if (const auto* n = std::get_if<std::int64_t>(&value)) {
            FUZZ_CHECK(std::holds_alternative<std::int64_t>(m.second) && std::get<std::int64_t>(m.second) == *n,
                       "integer member differs");
        } else {
            FUZZ_CHECK(std::holds_alternative<std::string>(m.second) &&
                           std::get<std::string>(m.second) == fuzz::replaceInvalid(std::get<std::string>(value)),
                       "string member differs");
        }
    }
    return 0;
}
