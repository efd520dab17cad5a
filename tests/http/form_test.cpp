#include "http/form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Map = http::FormFields::Map;
using std::string_literals::operator""s;

constexpr const char* kUrlEncoded = "application/x-www-form-urlencoded";
constexpr const char* kMultipart = "multipart/form-data; boundary=XyZ";

struct Outcome {
    Map fields;
    std::optional<std::string> notice;
    std::optional<std::size_t> dataLength = std::nullopt;  // "data"'s length as sent, when kept in part
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "{";
    for (const auto& [k, v] : o.fields) os << "[" << k << "]=[" << v << "] ";
    os << "} notice=" << o.notice.value_or("(none)");
    if (o.dataLength) os << " data length " << *o.dataLength;
    return os;
}

// Feeds `body` cut at the given sizes (the rest in one piece), then finishes;
// with `keep`, to a reader that keeps only that.
Outcome read(const std::optional<std::string>& contentType, std::string_view body,
             const std::vector<std::size_t>& cuts = {}, const std::optional<http::FormKeep>& keep = std::nullopt) {
    const auto type = contentType ? std::optional<std::string_view>(*contentType) : std::nullopt;
    http::FormReader reader = keep ? http::FormReader(type, *keep) : http::FormReader(type);
    for (std::size_t n : cuts) {
        if (body.empty()) break;
        n = std::min(n, body.size());
        reader.feed(body.substr(0, n));
        body.remove_prefix(n);
    }
    reader.feed(body);
    reader.finish();
    EXPECT_FALSE(reader.wantsBody());
    const auto length = reader.fields().length("data");
    const bool cut = length && *length != reader.get("data")->size();
    return {reader.fields().all(), reader.multipartError(), cut ? length : std::nullopt};
}

// The same outcome whatever the chunking: one piece, single bytes, every split
// in two, and random sizes.
void expectAnyChunking(const std::optional<std::string>& contentType, const std::string& body, const Outcome& want,
                       const std::optional<http::FormKeep>& keep = std::nullopt) {
    EXPECT_EQ(read(contentType, body, {}, keep), want) << "whole body";
    EXPECT_EQ(read(contentType, body, std::vector<std::size_t>(body.size(), 1), keep), want) << "1-byte chunks";
    for (std::size_t at = 1; at < body.size(); ++at)
        ASSERT_EQ(read(contentType, body, {at}, keep), want) << "split at " << at;
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> size(1, seed * 4);
        std::vector<std::size_t> cuts;
        for (std::size_t total = 0; total < body.size();) total += cuts.emplace_back(size(rng));
        EXPECT_EQ(read(contentType, body, cuts, keep), want) << "random chunks, seed " << seed;
    }
}

struct Case {
    const char* what;
    std::optional<std::string> contentType;
    std::string body;
    Map fields;
    std::optional<std::string> notice = std::nullopt;
};

// A multipart part with the given header lines (CRLF ends) and content.
std::string part(const std::string& headers, const std::string& content, const std::string& boundary = "XyZ") {
    return "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
}
std::string field(const std::string& name, const std::string& content) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"\r\n", content);
}
const std::string kClose = "--XyZ--\r\n";

const std::string kMalformedHeaderNotice = "multipart: NextPart: malformed MIME header line";
const std::string kEofNotice = "multipart: unexpected EOF before the closing boundary delimiter";

const Case kCases[] = {
    // URL-encoded
    {"escaped slash", kUrlEncoded, "data=abc%2Fdef", {{"data", "abc/def"}}},
    {"plus is a space", kUrlEncoded, "a=1&data=x+y", {{"a", "1"}, {"data", "x y"}}},
    {"first occurrence wins", kUrlEncoded, "data=1&data=2", {{"data", "1"}}},
    {"bare semicolon skips the pair", kUrlEncoded, "data=a;b&x=1", {{"x", "1"}}},
    {"escaped semicolon", kUrlEncoded, "data=a%3Bb", {{"data", "a;b"}}},
    {"malformed escape skips only its pair", kUrlEncoded, "data=%zz&x=1", {{"x", "1"}}},
    {"truncated and half escapes", kUrlEncoded, "a=%4&b=%&c=%41&d=%4z", {{"c", "A"}}},
    {"malformed first occurrence leaves the next", kUrlEncoded, "data=%g0&data=ok", {{"data", "ok"}}},
    {"escape in the name", kUrlEncoded, "d%61ta=1&%zz=2", {{"data", "1"}}},
    {"split at the first = before decoding", kUrlEncoded, "a%3D=b%26c=d", {{"a=", "b&c=d"}}},
    {"empty pairs and empty parts", kUrlEncoded, "&&data=1&&=&x&y=", {{"", ""}, {"data", "1"}, {"x", ""}, {"y", ""}}},
    {"empty body", kUrlEncoded, "", {}},
    {"media type case and parameters", "Application/X-WWW-Form-URLEncoded; charset=utf-8", "data=1", {{"data", "1"}}},
    {"media type padded", " application/x-www-form-urlencoded ;", "data=1", {{"data", "1"}}},
    {"non-ASCII bytes kept", kUrlEncoded, "data=%E8%AE%80+%C3%A9&raw=讀\xff", {{"data", "讀 é"}, {"raw", "讀\xff"}}},
    {"no Content-Type", std::nullopt, "data=1", {}},
    {"JSON body", "application/json", R"({"data":"abc"})", {}},
    {"plain text body", "text/plain", "data=1", {}},
    {"other multipart type", "multipart/mixed; boundary=XyZ", field("data", "x") + kClose, {}},

    // multipart/form-data
    {"multipart field", kMultipart, field("data", "hello") + kClose, {{"data", "hello"}}},
    {"browser-style boundary",
     "multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
     part("Content-Disposition: form-data; name=\"data\"\r\n", "abc/def", "----WebKitFormBoundary7MA4YWxkTrZu0gW") +
         "------WebKitFormBoundary7MA4YWxkTrZu0gW--\r\n",
     {{"data", "abc/def"}}},
    {"file part is no field",
     kMultipart,
     part("Content-Disposition: form-data; name=\"data\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n",
          "file body") +
         field("other", "1") + kClose,
     {{"other", "1"}}},
    {"empty or extended filename is a file",
     kMultipart,
     part("Content-Disposition: form-data; name=\"data\"; filename=\"\"\r\n", "") +
         part("Content-Disposition: form-data; name=\"x\"; filename*=UTF-8''%E8%AE%80\r\n", "y") + kClose,
     {}},
    {"fields keep their first value", kMultipart, field("data", "1") + field("data", "2") + kClose, {{"data", "1"}}},
    {"content is raw bytes",
     kMultipart,
     field("data", "讀卡機 \xff\x00 a+b%20"s) + kClose,
     {{"data", "讀卡機 \xff\x00 a+b%20"s}}},
    {"content with line ends and delimiter look-alikes",
     kMultipart,
     field("data", "a\r\n\r\n--XyZa\r\n--XyZ-x\r\n--Xy\r\n-\n--XyZ\r\n") + kClose,
     {{"data", "a\r\n\r\n--XyZa\r\n--XyZ-x\r\n--Xy\r\n-\n--XyZ\r\n"}}},
    {"empty values",
     kMultipart,
     field("a", "") + "--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\n--XyZ--",
     {{"a", ""}, {"b", ""}}},
    {"preamble and epilogue",
     kMultipart,
     "preamble\r\n--XyZ is not it\r\n--XyZx\r\n" + field("data", "v") + kClose + "epilogue --XyZ\r\ngarbage",
     {{"data", "v"}}},
    {"closing delimiter at the very end", kMultipart, field("data", "v") + "--XyZ--", {{"data", "v"}}},
    {"delimiter lines with trailing white space",
     kMultipart,
     "--XyZ \t\r\nContent-Disposition: form-data; name=data\r\n\r\nv\r\n--XyZ  \r\n"
     "Content-Disposition: form-data; name=w\r\n\r\nw\r\n--XyZ--",
     {{"data", "v"}, {"w", "w"}}},
    {"bare LF line ends",
     kMultipart,
     "--XyZ\nContent-Disposition: form-data; name=\"data\"\n\nline1\r\nline2\n--XyZ\n"
     "content-disposition: form-data; name=x\n\n\n--XyZ--\n",
     {{"data", "line1\r\nline2"}, {"x", ""}}},
    {"CRLF body: a bare LF before the boundary is content",
     kMultipart,
     field("data", "a\n--XyZ\r\nb") + kClose,
     {{"data", "a\n--XyZ\r\nb"}}},
    {"header names and disposition in any case",
     kMultipart,
     part("CONTENT-TYPE: text/plain\r\ncontent-DISPOSITION:  Form-Data ;\tNAME = data \t\r\n", "v") + kClose,
     {{"data", "v"}}},
    {"quoted boundary with special characters",
     "multipart/form-data; charset=utf-8;\tBoundary=\"a b:c?\"",
     part("Content-Disposition: form-data; name=data\r\n", "v", "a b:c?") + "--a b:c?--\r\n",
     {{"data", "v"}}},
    {"unquoted boundary with special characters",
     "multipart/form-data; boundary=----=_Part_0_1.2",
     part("Content-Disposition: form-data; name=data\r\n", "v", "----=_Part_0_1.2") + "------=_Part_0_1.2--\r\n",
     {{"data", "v"}}},
    {"escapes in quoted names",
     kMultipart,
     part("Content-Disposition: form-data; name=\"a\\\"b\\\\\"\r\n", "1") +
         part("Content-Disposition: form-data; name=\"C:\\dir\"\r\n", "2") +
         part("Content-Disposition: form-data; name=\"x;y=z\"\r\n", "3") + kClose,
     {{"a\"b\\", "1"}, {"C:\\dir", "2"}, {"x;y=z", "3"}}},
    {"folded disposition header",
     kMultipart,
     part("Content-Disposition: form-data;\r\n\tname=\"data\"\r\n", "v") + kClose,
     {{"data", "v"}}},
    {"first disposition header counts",
     kMultipart,
     part("Content-Disposition: form-data; name=a;\r\nContent-Disposition: form-data; name=b\r\n", "v") + kClose,
     {{"a", "v"}}},
    {"parts that are not fields are skipped",
     kMultipart,
     part("Content-Type: text/plain\r\n", "no disposition") +
         part("Content-Disposition: attachment; name=\"a\"\r\n", "other type") +
         part("Content-Disposition: form-data\r\n", "no name") +
         part("Content-Disposition: form-data; name=\"\"\r\n", "empty name") +
         part("Content-Disposition: form-data; name=\"open\r\n", "unterminated quote") +
         part("Content-Disposition: form-data; name=a; name=b\r\n", "repeated parameter") +
         part("Content-Disposition: form-data; name=\"a\"x\r\n", "text after quote") + part("", "no headers") +
         field("data", "kept") + kClose,
     {{"data", "kept"}}},
    {"only the closing delimiter", kMultipart, "--XyZ--\r\n", {}},

    // multipart bodies that yield nothing
    {"no boundary",
     "multipart/form-data",
     field("data", "v") + kClose,
     {},
     "no multipart boundary param in Content-Type"},
    {"empty boundary",
     "multipart/form-data; boundary=",
     field("data", "v") + kClose,
     {},
     "invalid multipart boundary param in Content-Type"},
    {"malformed Content-Type parameters",
     "multipart/form-data; boundary=\"XyZ",
     field("data", "v") + kClose,
     {},
     "invalid media parameter in Content-Type"},
    {"empty multipart body", kMultipart, "", {}, "multipart: NextPart: EOF"},
    {"no delimiter at all", kMultipart, "data=v", {}, "multipart: NextPart: EOF"},
    {"header line without colon",
     kMultipart,
     field("data", "v") + part("Content-Disposition form-data\r\n", "w") + kClose,
     {},
     kMalformedHeaderNotice},
    {"space before the header colon",
     kMultipart,
     part("Content-Disposition : form-data; name=data\r\n", "v") + kClose,
     {},
     kMalformedHeaderNotice},
    {"continuation as first header line",
     kMultipart,
     part(" name=data\r\n", "v") + kClose,
     {},
     "multipart: NextPart: malformed MIME header initial line"},
    {"delimiter line with trailing text",
     kMultipart,
     field("data", "v") + "--XyZ x\r\n" + field("w", "w") + kClose,
     {},
     "multipart: malformed boundary delimiter line"},
    {"carriage return alone after the boundary",
     kMultipart,
     field("data", "v") + "--XyZ\rx" + kClose,
     {},
     "multipart: malformed boundary delimiter line"},
    {"missing closing delimiter", kMultipart, field("data", "v"), {}, kEofNotice},
    {"body ends inside content",
     kMultipart,
     "--XyZ\r\nContent-Disposition: form-data; name=data\r\n\r\nv",
     {},
     kEofNotice},
    {"body ends after the boundary", kMultipart, field("data", "v") + "--XyZ", {}, kEofNotice},
    {"body ends in part headers",
     kMultipart,
     field("data", "v") + "--XyZ\r\nContent-Disposition: form-data",
     {},
     "multipart: NextPart: unexpected EOF in part headers"},
    {"part headers too large",
     kMultipart,
     part("X-Big: " + std::string(http::kPartHeaderLimit, 'a') + "\r\n", "v") + field("data", "v") + kClose,
     {},
     "multipart: NextPart: part headers too large"},
};

TEST(FormReader, CasesUnderAnyChunking) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        expectAnyChunking(c.contentType, c.body, Outcome{c.fields, c.notice});
    }
}

// A reader asked for some fields finds what the whole reading finds of them,
// each value cut to the bytes kept: the other pairs and parts, skipped as they
// stream, change nothing of the outcome.
TEST(FormReader, KeptFieldsAreThoseOfTheWholeReading) {
    const struct {
        const char* what;
        http::FormKeep keep;
    } asks[] = {
        {"data, whole", {{"data"}, 1000}},
        {"data, its first 2 bytes", {{"data"}, 2}},
        {"x and data, their first byte", {{"x", "data"}, 1}},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.what);
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.what);
            Outcome want{{}, c.notice};
            for (const auto& [name, value] : c.fields) {
                if (std::ranges::find(ask.keep.names, name) == ask.keep.names.end()) continue;
                want.fields.emplace(name, value.substr(0, ask.keep.valueBytes));
                if (name == "data" && value.size() > ask.keep.valueBytes) want.dataLength = value.size();
            }
            expectAnyChunking(c.contentType, c.body, want, ask.keep);
        }
    }
}

struct KeepCase {
    const char* what;
    std::optional<std::string> contentType;
    std::string body;
    Map fields;                                            // kept of "data" (4 bytes at most) and "da ta"
    std::optional<std::size_t> dataLength = std::nullopt;  // when "data" was cut
};

const KeepCase kKeepCases[] = {
    {"names that only start like the asked ones",
     kUrlEncoded,
     "d=1&dat=2&datum=3&data2=4&da=5&data=6",
     {{"data", "6"}}},
    {"asked names decoded", kUrlEncoded, "da+ta=1&d%61ta=2", {{"da ta", "1"}, {"data", "2"}}},
    {"value cut, its length counted", kUrlEncoded, "data=abcdefghij", {{"data", "abcd"}}, 10},
    {"escapes counted as the bytes they stand for", kUrlEncoded, "data=ab%41%42%43+f", {{"data", "abAB"}}, 7},
    {"a cut first occurrence wins", kUrlEncoded, "data=abcdefghij&data=k", {{"data", "abcd"}}, 10},
    {"malformed escape past the kept bytes skips the pair", kUrlEncoded, "data=abcdefgh%zz&data=ok", {{"data", "ok"}}},
    {"semicolon past the kept bytes skips the pair", kUrlEncoded, "data=abcdefgh;&data=ok", {{"data", "ok"}}},
    {"escape left open at the end", kUrlEncoded, "data=abcdefgh%4", {}},
    {"multipart value cut, its length counted",
     kMultipart,
     field("other", "0123456789") + field("data", "a\r\n--XyZa\r\n") + field("da ta", "xyz") + kClose,
     {{"data", "a\r\n-"}, {"da ta", "xyz"}},
     11},
};

TEST(FormReader, KeepsTheAskedFieldsFirstBytes) {
    for (const auto& c : kKeepCases) {
        SCOPED_TRACE(c.what);
        expectAnyChunking(c.contentType, c.body, {c.fields, std::nullopt, c.dataLength},
                          http::FormKeep{{"data", "da ta"}, 4});
    }
}

TEST(FormFields, LookupAndFirstOccurrence) {
    http::FormFields f;
    EXPECT_TRUE(f.add("data", "1"));
    EXPECT_FALSE(f.add("data", "2"));
    EXPECT_EQ(f.get("data"), "1");
    EXPECT_EQ(f.get("Data"), std::nullopt);
    EXPECT_TRUE(f.add("", ""));
    EXPECT_EQ(f.get(""), "");
}

TEST(FormFields, LengthAsSent) {
    http::FormFields f;
    EXPECT_TRUE(f.add("data", "abcd", 10));
    EXPECT_FALSE(f.add("data", "x", 20)) << "the first occurrence stays, with its length";
    EXPECT_TRUE(f.add("whole", "xyz"));
    EXPECT_EQ(f.get("data"), "abcd");
    EXPECT_EQ(f.length("data"), 10u);
    EXPECT_EQ(f.length("whole"), 3u);
    EXPECT_EQ(f.length("none"), std::nullopt);
}

TEST(FormReader, WantsBodyOnlyWhileTheOutcomeIsOpen) {
    EXPECT_FALSE(http::FormReader(std::nullopt).wantsBody());
    EXPECT_FALSE(http::FormReader("application/json").wantsBody());
    EXPECT_FALSE(http::FormReader("multipart/form-data").wantsBody());  // no boundary: fixed at once
    EXPECT_TRUE(http::FormReader(std::nullopt).done());

    http::FormReader urlencoded(kUrlEncoded);
    EXPECT_TRUE(urlencoded.wantsBody());
    urlencoded.feed("data=1");
    EXPECT_TRUE(urlencoded.wantsBody());
    EXPECT_FALSE(urlencoded.get("data")) << "no fields before the body is complete";
    urlencoded.finish();
    EXPECT_FALSE(urlencoded.wantsBody());
    EXPECT_EQ(urlencoded.get("data"), "1");

    // The closing delimiter fixes the outcome; the epilogue need not be read.
    http::FormReader multipart(kMultipart);
    multipart.feed(field("data", "v") + "--XyZ-");
    EXPECT_TRUE(multipart.wantsBody());
    multipart.feed("-\r\nepilogue");
    EXPECT_FALSE(multipart.wantsBody());
    EXPECT_EQ(multipart.get("data"), "v");
    multipart.abort();  // too late to matter
    EXPECT_EQ(multipart.get("data"), "v");
    EXPECT_EQ(multipart.multipartError(), std::nullopt);

    // A malformed part fixes the outcome before the end of the body.
    http::FormReader malformed(kMultipart);
    malformed.feed(field("data", "v") + "--XyZ\r\nno colon\r\n");
    EXPECT_FALSE(malformed.wantsBody());
    malformed.feed(kClose);
    malformed.finish();
    EXPECT_TRUE(malformed.fields().empty());
}

TEST(FormReader, BodyThatBreaksOffYieldsNothing) {
    http::FormReader urlencoded(kUrlEncoded);
    urlencoded.feed("data=1&x=2");
    urlencoded.abort("end of stream");
    urlencoded.finish();
    EXPECT_TRUE(urlencoded.fields().empty());
    EXPECT_EQ(urlencoded.multipartError(), std::nullopt);

    http::FormReader multipart(kMultipart);
    multipart.feed(field("data", "v"));
    multipart.abort("end of stream");
    EXPECT_FALSE(multipart.wantsBody());
    EXPECT_TRUE(multipart.fields().empty());
    EXPECT_EQ(multipart.multipartError(), "multipart: body broke off: end of stream");

    http::FormReader silent(kMultipart);
    silent.abort();
    EXPECT_EQ(silent.multipartError(), "multipart: body broke off");
}

// Streams `count` bytes of `fill`, repeated without a seam, into the reader in
// 64 KiB chunks, calling `check` after each chunk.
void stream(
    http::FormReader& reader, std::string_view fill, std::uint64_t count, const std::function<void()>& check = [] {}) {
    constexpr std::size_t kChunk = 65536;
    std::string source;
    while (source.size() < kChunk + fill.size()) source.append(fill);
    std::size_t offset = 0;
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk));
        reader.feed(std::string_view(source).substr(offset, n));
        offset = (offset + n) % fill.size();
        count -= n;
        check();
    }
}

TEST(FormReader, UrlEncodedLimit) {
    const std::string head = "data=";
    for (const std::uint64_t extra : {0, 1}) {
        http::FormReader reader(kUrlEncoded);
        reader.feed(head);
        stream(reader, "a", http::kUrlEncodedLimit - head.size() + extra);
        EXPECT_EQ(reader.wantsBody(), extra == 0) << "stops asking as soon as the limit is passed";
        reader.finish();
        if (extra == 0)
            EXPECT_EQ(reader.get("data"), std::string(http::kUrlEncodedLimit - head.size(), 'a'));
        else
            EXPECT_TRUE(reader.fields().empty());
        EXPECT_EQ(reader.multipartError(), std::nullopt);
        EXPECT_EQ(reader.overLimit(), extra == 1);
    }
}

TEST(FormReader, MultipartValueLimitCountsAllFields) {
    constexpr std::uint64_t kFirst = 40u << 20;
    for (const std::uint64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        http::FormReader reader(kMultipart);
        reader.feed("--XyZ\r\nContent-Disposition: form-data; name=big\r\n\r\n");
        stream(reader, "0123456789\r\n-", kFirst);
        reader.feed("\r\n--XyZ\r\nContent-Disposition: form-data; name=data\r\n\r\n");
        stream(reader, "x", http::kMultipartValueLimit - kFirst + extra);
        EXPECT_EQ(reader.wantsBody(), extra == 0);
        reader.feed("\r\n" + kClose);
        reader.finish();
        if (extra == 0) {
            EXPECT_EQ(reader.fields().size(), 2u);
            EXPECT_EQ(reader.get("big").value_or("").size(), kFirst);
            EXPECT_EQ(reader.get("data"), std::string(http::kMultipartValueLimit - kFirst, 'x'));
            EXPECT_EQ(reader.multipartError(), std::nullopt);
        } else {
            EXPECT_TRUE(reader.fields().empty());
            EXPECT_EQ(reader.multipartError(), "multipart: message too large");
        }
        EXPECT_EQ(reader.overLimit(), extra == 1);
    }
}

// Up to the URL-encoded limit of pairs of other names (four-letter names, as
// many different ones as there are), then "data" with the rest of the limit:
// the reader holds the pair it reads and the asked field's first bytes, and the
// limit still counts every byte.
TEST(FormReader, UrlEncodedPairsOfOtherNamesAreNotKept) {
    constexpr std::size_t kKeep = 300;
    std::string pairs;
    for (unsigned n = 0; pairs.size() < 9u << 20; ++n) {
        std::string name(4, 'a');
        for (unsigned k = 0, v = n; k < 4; ++k, v /= 26) name[k] = static_cast<char>('a' + v % 26);
        if (name != "data") pairs += name + "=1&";
    }
    // Empty pairs, so that the rest of the limit is whole "x%41"s.
    while ((http::kUrlEncodedLimit - pairs.size() - 5) % 4 != 0) pairs += '&';
    pairs += "data=";
    for (const std::uint64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        http::FormReader reader(kUrlEncoded, {{"data"}, kKeep});
        std::size_t most = 0;
        for (std::size_t at = 0; at < pairs.size(); at += 65536) {
            reader.feed(std::string_view(pairs).substr(at, 65536));
            most = std::max(most, reader.bufferedBytes());
        }
        const std::uint64_t rest = http::kUrlEncodedLimit - pairs.size() + extra;
        stream(reader, "x%41", rest, [&] { most = std::max(most, reader.bufferedBytes()); });
        reader.finish();
        EXPECT_LE(most, 4096u);
        if (extra == 0) {
            EXPECT_EQ(reader.fields().size(), 1u);
            EXPECT_EQ(reader.get("data").value_or("").substr(0, 6), "xAxAxA");
            EXPECT_EQ(reader.get("data").value_or("").size(), kKeep);
            EXPECT_EQ(reader.fields().length("data"), rest / 4 * 2);
        } else {
            EXPECT_TRUE(reader.fields().empty());
        }
        EXPECT_EQ(reader.overLimit(), extra == 1);
    }
}

// Multipart: a field not asked for and the asked field past its kept bytes are
// counted towards the value limit, and held nowhere.
TEST(FormReader, MultipartValuesOfOtherFieldsAreCountedNotKept) {
    constexpr std::uint64_t kOther = 40u << 20;
    constexpr std::size_t kKeep = 300;
    for (const std::uint64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        http::FormReader reader(kMultipart, {{"data"}, kKeep});
        std::size_t most = 0;
        auto watch = [&] { most = std::max(most, reader.bufferedBytes()); };
        reader.feed(field("data", "first") + "--XyZ\r\nContent-Disposition: form-data; name=other\r\n\r\n");
        stream(reader, "0123456789\r\n-", kOther, watch);
        reader.feed("\r\n--XyZ\r\nContent-Disposition: form-data; name=data\r\n\r\n");
        stream(reader, "y", http::kMultipartValueLimit - kOther - 5 + extra, watch);
        reader.feed("\r\n" + kClose);
        reader.finish();
        EXPECT_LE(most, 4096u);
        if (extra == 0) {
            EXPECT_EQ(reader.fields().size(), 1u);
            EXPECT_EQ(reader.get("data"), "first");
        } else {
            EXPECT_TRUE(reader.fields().empty());
            EXPECT_EQ(reader.multipartError(), "multipart: message too large");
        }
        EXPECT_EQ(reader.overLimit(), extra == 1);
    }
    // The asked field itself, past its kept bytes.
    http::FormReader reader(kMultipart, {{"data"}, kKeep});
    std::size_t most = 0;
    reader.feed("--XyZ\r\nContent-Disposition: form-data; name=data\r\n\r\n");
    stream(reader, "0123456789\r\n-", kOther, [&] { most = std::max(most, reader.bufferedBytes()); });
    reader.feed("\r\n" + kClose);
    reader.finish();
    EXPECT_LE(most, 4096u);
    EXPECT_EQ(reader.get("data").value_or("").size(), kKeep);
    EXPECT_EQ(reader.fields().length("data"), kOther);
}

TEST(FormReader, LargeFileStreamsInBoundedMemory) {
    http::FormReader reader("multipart/form-data; boundary=----WebKitFormBoundaryQ3x9");
    reader.feed(
        "------WebKitFormBoundaryQ3x9\r\n"
        "Content-Disposition: form-data; name=\"before\"\r\n\r\nb\r\n"
        "------WebKitFormBoundaryQ3x9\r\n"
        "Content-Disposition: form-data; name=\"data\"; filename=\"big.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n");
    // Content full of near-misses: line ends, dashes and boundary prefixes that
    // straddle chunk edges, so the delimiter search is kept busy throughout.
    const std::string fill = "\r\n------WebKitFormBoundaryQ3x\r\n--\r\r\n------WebKitFormBoundaryQ3x9x" +
                             std::string(977, 'z') + "\xff\x00\r"s;
    std::size_t most = 0;
    stream(reader, fill, 200ull << 20, [&] {
        most = std::max(most, reader.bufferedBytes());
        ASSERT_TRUE(reader.wantsBody());
    });
    EXPECT_LE(most, 4096u);
    reader.feed(
        "\r\n------WebKitFormBoundaryQ3x9\r\n"
        "Content-Disposition: form-data; name=\"data\"\r\n\r\nhttps-target\r\n"
        "------WebKitFormBoundaryQ3x9--\r\n");
    reader.finish();
    EXPECT_EQ(reader.fields().all(), (Map{{"before", "b"}, {"data", "https-target"}}));
    EXPECT_EQ(reader.multipartError(), std::nullopt);
}

}  // namespace
