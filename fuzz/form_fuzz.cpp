// Form reading (URL-encoded and multipart). The input is a small header, then
// the body:
//   byte 0        media type: 0 URL-encoded, 1 multipart with boundary "XyZ",
//                 2 the Content-Type value up to the first "\n" of the rest,
//                 3 no Content-Type; other values fold onto these
//   byte 1        k: the number of chunk-size bytes that follow, folded to 1..8
//   k bytes       chunk sizes (byte + 1), used in turn
//   the rest      the body
// Properties: the outcome fed in those chunks (stopping when the reader wants
// no more) equals the outcome fed in one piece; a URL-encoded body gives
// exactly the fields of a reference parser written here; multipart field values
// are bytes of the body; a body that breaks off yields no fields; a reader that
// keeps only "data" (its first chunk-size bytes), fed in the chunks, finds what
// the whole reading finds of it, cut there, with its length as sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "http/form.hpp"

namespace {

struct Outcome {
    http::FormFields::Map fields;
    std::optional<std::string> error;
    bool done;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome(const http::FormReader& r) { return {r.fields().all(), r.multipartError(), r.done()}; }

// The URL-encoded rules, written plainly.
http::FormFields::Map referenceUrlEncoded(std::string_view body) {
    auto unescape = [](std::string_view s) -> std::optional<std::string> {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%') {
                if (s.size() - i < 3) return std::nullopt;
                int hi = fuzz::hexDigit(s[i + 1]), lo = fuzz::hexDigit(s[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    http::FormFields::Map fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t amp = body.find('&', start);
        std::string_view pair =
            body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!pair.empty() && pair.find(';') == std::string_view::npos) {
            std::size_t eq = pair.find('=');
            auto name = unescape(pair.substr(0, eq));
            auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            if (name && value) fields.emplace(std::move(*name), std::move(*value));  // the first one stays
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 2) return 0;
    const int kind = static_cast<std::uint8_t>(in[0]) % 4;
    const std::size_t k = static_cast<std::uint8_t>(in[1]) % 8 + 1;
    in.remove_prefix(2);
    if (in.size() < k) return 0;
    std::vector<std::size_t> chunks;
    for (std::size_t i = 0; i < k; ++i) chunks.push_back(static_cast<std::uint8_t>(in[i]) + 1u);
    in.remove_prefix(k);

    std::optional<std::string> contentType;
    switch (kind) {
        case 0: contentType = "application/x-www-form-urlencoded"; break;
        case 1: contentType = "multipart/form-data; boundary=XyZ"; break;
        case 2: {
            auto nl = in.find('\n');
            if (nl == std::string_view::npos) return 0;
            contentType = std::string(in.substr(0, nl));
            in.remove_prefix(nl + 1);
            break;
        }
        default: break;
    }
    const std::string_view body = in;
    auto type = [&]() -> std::optional<std::string_view> {
        if (contentType) return std::string_view(*contentType);
        return std::nullopt;
    };

    // In one piece.
    http::FormReader whole(type());
    if (whole.wantsBody()) whole.feed(body);
    if (whole.wantsBody()) whole.finish();
    FUZZ_CHECK(whole.done() && !whole.wantsBody(), "reader still wants a body after finish");
    const Outcome expected = outcome(whole);

    // In the chunks the input names, as the request context feeds it.
    http::FormReader pieces(type());
    std::size_t at = 0;
    for (std::size_t i = 0; pieces.wantsBody() && at < body.size(); ++i) {
        std::size_t n = std::min(chunks[i % chunks.size()], body.size() - at);
        pieces.feed(body.substr(at, n));
        at += n;
    }
    if (pieces.wantsBody()) pieces.finish();
    FUZZ_CHECK(outcome(pieces) == expected, "chunked reading differs from reading in one piece");

    // Keeping only "data", its first bytes.
    const std::size_t keepBytes = chunks[0] - 1;
    http::FormReader kept(type(), http::FormKeep{{"data"}, keepBytes});
    at = 0;
    for (std::size_t i = 0; kept.wantsBody() && at < body.size(); ++i) {
        std::size_t n = std::min(chunks[i % chunks.size()], body.size() - at);
        kept.feed(body.substr(at, n));
        at += n;
    }
    if (kept.wantsBody()) kept.finish();
    const auto dataField = whole.get("data");
    FUZZ_CHECK(kept.fields().size() == (dataField ? 1u : 0u) && kept.multipartError() == expected.error &&
                   kept.done() == expected.done,
               "a reader that keeps only data finds other fields or another outcome");
    if (dataField) {
        FUZZ_CHECK(kept.get("data") == dataField->substr(0, keepBytes), "the kept bytes of data differ");
        FUZZ_CHECK(kept.fields().length("data") == dataField->size(), "the length of data differs");
    }

    if (kind == 0) {
        FUZZ_CHECK(expected.fields == referenceUrlEncoded(body), "URL-encoded fields differ from the reference");
        FUZZ_CHECK(!expected.error, "a multipart error for a URL-encoded body");
    }
    if (kind == 1) {
        for (const auto& field : expected.fields)
            FUZZ_CHECK(body.find(field.second) != std::string_view::npos, "a multipart value not in the body");
    }
    if (expected.error) FUZZ_CHECK(expected.fields.empty(), "fields together with a multipart error");

    // Broken off before the end: no fields.
    if (!body.empty()) {
        http::FormReader cut(type());
        const std::size_t n = chunks[0] % body.size();
        if (cut.wantsBody()) cut.feed(body.substr(0, n));
        if (cut.wantsBody()) {
            cut.abort("connection reset by peer");
            FUZZ_CHECK(cut.done() && cut.fields().empty(), "a body that broke off yielded fields");
        }
    }
    return 0;
}
