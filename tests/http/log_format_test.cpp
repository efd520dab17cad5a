#include "http/log_format.hpp"
#include "http/duration.hpp"
#include "text/quote.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct DurationCase {
    nanoseconds in;
    const char* plain;    // formatDuration
    const char* latency;  // formatLatency, as the log line writes it
};

TEST(Duration, CompactFormAcrossUnits) {
    const DurationCase cases[] = {
        {0ns, "0s", "0s"},
        {1ns, "1ns", "1ns"},
        {850ns, "850ns", "850ns"},
        {999ns, "999ns", "999ns"},
        {1us, "1\u00b5s", "1\u00b5s"},
        {12500ns, "12.5\u00b5s", "12.5\u00b5s"},
        {1001ns, "1.001\u00b5s", "1.001\u00b5s"},
        {1234567ns, "1.234567ms", "1.234567ms"},
        {5ms, "5ms", "5ms"},
        {100ms, "100ms", "100ms"},
        {1s, "1s", "1s"},
        {2s, "2s", "2s"},
        {1500ms, "1.5s", "1.5s"},
        {1000001us, "1.000001s", "1.000001s"},
        {1000000001ns, "1.000000001s", "1.000000001s"},
        {59500ms, "59.5s", "59.5s"},
        {60s, "1m0s", "1m0s"},  // exactly one minute is not above it: no cut
        {60s + 1ns, "1m0.000000001s", "1m0s"},
        {75500ms, "1m15.5s", "1m15s"},
        {3600s, "1h0m0s", "1h0m0s"},
        {3723s, "1h2m3s", "1h2m3s"},
        {3723s + 250ms, "1h2m3.25s", "1h2m3s"},
        {-1500ms, "-1.5s", "-1.5s"},
        {-850ns, "-850ns", "-850ns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.count());
        EXPECT_EQ(http::formatDuration(c.in), c.plain);
        EXPECT_EQ(http::formatLatency(c.in), c.latency);
    }
    EXPECT_EQ(http::formatDuration(nanoseconds::min()), "-2562047h47m16.854775808s");
    EXPECT_EQ(http::formatDuration(nanoseconds::max()), "2562047h47m16.854775807s");
}

TEST(Quote, EscapesWhatIsNotPrintable) {
    const std::pair<std::string, std::string> cases[] = {
        {"/getnfcid", R"("/getnfcid")"},
        {"/getnfcid?a=1&b=%20", R"("/getnfcid?a=1&b=%20")"},
        {"", R"("")"},
        {"/a b", R"("/a b")"},
        {"/say\"hi\"", R"("/say\"hi\"")"},
        {"/back\\slash", R"("/back\\slash")"},
        {"/\a\b\f\n\r\t\v", R"("/\a\b\f\n\r\t\v")"},
        {std::string("/\0\x01\x1b\x1f\x7f", 6), R"("/\x00\x01\x1b\x1f\x7f")"},
        {"/\x80\xff", R"("/\x80\xff")"},                  // stray bytes
        {"/\xe8\xae", R"("/\xe8\xae")"},                  // truncated sequence
        {"/\xc0\xaf", R"("/\xc0\xaf")"},                  // overlong form
        {"/\xed\xa0\x80", R"("/\xed\xa0\x80")"},          // surrogate
        {"/\xe8\xae\x80\xe5", "\"/\xe8\xae\x80\\xe5\""},  // valid char, then a cut one
        {"/讀卡機", "\"/讀卡機\""},
        {"/caf\u00e9/\u00b5s/\U0001F600", "\"/caf\u00e9/\u00b5s/\U0001F600\""},
        {"/\u00a0\u00ad\u2028\u2029\ufeff", R"("/\u00a0\u00ad\u2028\u2029\ufeff")"},
        {"/\u0085", R"("/\u0085")"},  // C1 control
        {"/\U000E0001\U0010FFFF", R"("/\U000e0001\U0010ffff")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::quote(in), want) << want;
}

// The rule of the console lines written without quotes: only what can break,
// recolour, reorder or hide a line changes; everything else reads as sent.
TEST(ConsoleControls, EscapedWithoutQuotes) {
    struct Row {
        const char* name;
        std::string in;
        std::string want;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"plain ASCII", "example.com/a?b=c d", "example.com/a?b=c d"},
        {"quotation mark and backslash kept", "say \"hi\" \\x41", "say \"hi\" \\x41"},
        {"valid UTF-8 kept", "讀卡機 caf\u00e9 \U0001F600", "讀卡機 caf\u00e9 \U0001F600"},
        {"other invisible characters kept", "\u00a0\u00ad\u200b\u200d\u2028\ufeff",
         "\u00a0\u00ad\u200b\u200d\u2028\ufeff"},
        {"C0 controls", std::string("\0\a\n\r\t\x1b[31m\x1f", 11), R"(\x00\x07\x0a\x0d\x09\x1b[31m\x1f)"},
        {"DEL", "a\x7f", R"(a\x7f)"},
        {"C1 controls", "\u0080\u0085\u009b2J\u009f", R"(\u0080\u0085\u009b2J\u009f)"},
        {"Arabic letter mark", "a\u061cb", R"(a\u061cb)"},
        {"left-to-right and right-to-left marks", "\u200e\u200f", R"(\u200e\u200f)"},
        {"embeddings and overrides", "\u202a\u202b\u202c\u202d\u202e", R"(\u202a\u202b\u202c\u202d\u202e)"},
        {"isolates", "\u2066\u2067\u2068\u2069", R"(\u2066\u2067\u2068\u2069)"},
        {"neighbours of the ranges kept", "\u00a0\u061b\u061d\u200d\u2029\u202f\u206a",
         "\u00a0\u061b\u061d\u200d\u2029\u202f\u206a"},
        {"stray bytes, a lone CSI byte among them", "\x80\x9b\xff", R"(\x80\x9b\xff)"},
        {"truncated sequence before a valid one", "\xe8\xae\xe8\xae\x80", "\\xe8\\xae\xe8\xae\x80"},
        {"overlong form", "\xc0\xaf", R"(\xc0\xaf)"},
        {"surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text::escapeControls(row.in), row.want) << row.name;
        std::string appended = "kept:";
        text::appendEscapedControls(appended, row.in);
        EXPECT_EQ(appended, "kept:" + row.want) << row.name;
    }
}

TEST(Padding, CountsCharactersNotBytes) {
    EXPECT_EQ(http::displayWidth("12.5\u00b5s"), 6u);
    EXPECT_EQ(http::displayWidth("讀卡機"), 3u);
    EXPECT_EQ(http::displayWidth("a\xff\xe8\xae"), 4u);  // each invalid byte one character

    EXPECT_EQ(http::alignRight("12.5\u00b5s", 8), "  12.5\u00b5s");
    EXPECT_EQ(http::alignLeft("讀卡", 4), "讀卡  ");
    EXPECT_EQ(http::alignRight("abc", 3), "abc");
    EXPECT_EQ(http::alignLeft("abcdef", 3), "abcdef");
    EXPECT_EQ(http::alignRight("", 2), "  ");
}

TEST(Colors, StatusRanges) {
    const std::pair<int, const char*> cases[] = {
        {100, "\x1b[97;41m"}, {199, "\x1b[97;41m"}, {200, "\x1b[97;42m"}, {204, "\x1b[97;42m"},
        {299, "\x1b[97;42m"}, {300, "\x1b[90;47m"}, {399, "\x1b[90;47m"}, {400, "\x1b[90;43m"},
        {499, "\x1b[90;43m"}, {500, "\x1b[97;41m"}, {0, "\x1b[97;41m"},
    };
    for (const auto& [status, want] : cases) EXPECT_EQ(http::statusColor(status), want) << status;
}

TEST(Colors, Methods) {
    const std::pair<const char*, const char*> cases[] = {
        {"GET", "\x1b[97;44m"},     {"POST", "\x1b[97;46m"},  {"PUT", "\x1b[90;43m"},
        {"DELETE", "\x1b[97;41m"},  {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"},
        {"OPTIONS", "\x1b[90;47m"}, {"CONNECT", "\x1b[0m"},   {"get", "\x1b[0m"},
    };
    for (const auto& [method, want] : cases) EXPECT_EQ(http::methodColor(method), want) << method;
    EXPECT_EQ(http::kResetColor, "\x1b[0m");
}

TEST(Colors, OnlyOnATerminalThatIsNotDumb) {
    EXPECT_TRUE(http::useColors(true, "xterm-256color"));
    EXPECT_TRUE(http::useColors(true, nullptr));
    EXPECT_TRUE(http::useColors(true, ""));
    EXPECT_FALSE(http::useColors(true, "dumb"));
    EXPECT_FALSE(http::useColors(false, "xterm"));
    EXPECT_FALSE(http::useColors(false, nullptr));
}

http::LogLine sampleLine() {
    http::LogLine line;
    line.time = at(2024, 5, 6, 10, 11, 12);
    line.status = 200;
    line.latency = 1234567ns;
    line.client = "127.0.0.1";
    line.method = "GET";
    line.path = "/getnfcid";
    return line;
}

TEST(RequestLogLine, PlainText) {
    EXPECT_EQ(http::requestLogLine(sampleLine()),
              "[nfc-bridge] 2024/05/06 - 10:11:12 | 200 |    1.234567ms |       127.0.0.1 | GET      "
              "\"/getnfcid\"\n");
}

TEST(RequestLogLine, Colored) {
    auto line = sampleLine();
    line.colors = true;
    line.status = 404;
    line.method = "POST";
    EXPECT_EQ(http::requestLogLine(line),
              "[nfc-bridge] 2024/05/06 - 10:11:12 |\x1b[90;43m 404 \x1b[0m|    1.234567ms |       127.0.0.1 |"
              "\x1b[97;46m POST    \x1b[0m \"/getnfcid\"\n");
}

TEST(RequestLogLine, ErrorsFollowNumbered) {
    auto line = sampleLine();
    line.errors = {"write: broken pipe", "second"};
    EXPECT_EQ(http::requestLogLine(line),
              "[nfc-bridge] 2024/05/06 - 10:11:12 | 200 |    1.234567ms |       127.0.0.1 | GET      "
              "\"/getnfcid\"\nError #01: write: broken pipe\nError #02: second\n");
}

// An Origin or a Host in a refusal reaches its error line with its controls
// escaped and no quotes added, as the "error" of the answer reads.
TEST(RequestLogLine, ErrorLinesShowControlsEscaped) {
    auto line = sampleLine();
    line.errors = {"origin not allowed: http://a\u202e\u009b2J.test", "host not allowed: h\x1b[0m\xff"};
    EXPECT_EQ(http::requestLogLine(line),
              "[nfc-bridge] 2024/05/06 - 10:11:12 | 200 |    1.234567ms |       127.0.0.1 | GET      "
              "\"/getnfcid\"\nError #01: origin not allowed: http://a\\u202e\\u009b2J.test\n"
              "Error #02: host not allowed: h\\x1b[0m\\xff\n");
}

TEST(RequestLogLine, WidthsLatencyCutAndQuotedPath) {
    auto line = sampleLine();
    line.time = at(2024, 12, 31, 23, 5, 9);
    line.status = 204;
    line.latency = 75500ms;
    line.client = "2001:db8:85a3::8a2e:370:7334";  // wider than its column: written whole
    line.method = "OPTIONS";
    line.path = "/讀卡?q=\"x\"\n";
    EXPECT_EQ(http::requestLogLine(line),
              "[nfc-bridge] 2024/12/31 - 23:05:09 | 204 |         1m15s | 2001:db8:85a3::8a2e:370:7334 | "
              "OPTIONS  \"/讀卡?q=\\\"x\\\"\\n\"\n");

    line.latency = 12500ns;  // "12.5µs" is 6 characters wide, 7 bytes
    line.client = "::1";
    line.method = "PROPFIND";
    EXPECT_EQ(http::requestLogLine(line),
              "[nfc-bridge] 2024/12/31 - 23:05:09 | 204 |        12.5\u00b5s |             ::1 | "
              "PROPFIND  \"/讀卡?q=\\\"x\\\"\\n\"\n");
}

TEST(Notices, RouteDebugAndErrorLines) {
    EXPECT_EQ(http::routeNotice("GET", "/getnfcid", "main.getNfcCidHandler", 4),
              "[nfc-bridge-debug] GET    /getnfcid                 --> main.getNfcCidHandler (4 handlers)\n");
    EXPECT_EQ(http::routeNotice("POST", "/writenfc", "main.writeNfcHandler", 4),
              "[nfc-bridge-debug] POST   /writenfc                 --> main.writeNfcHandler (4 handlers)\n");
    EXPECT_EQ(http::debugLine("Listening and serving HTTP on :8088"),
              "[nfc-bridge-debug] Listening and serving HTTP on :8088\n");
    EXPECT_EQ(http::debugLine(""), "[nfc-bridge-debug] \n");
    EXPECT_EQ(http::errorNotice("listen tcp :8088: bind: address already in use"),
              "[nfc-bridge-debug] [ERROR] listen tcp :8088: bind: address already in use\n");
}

TEST(Stamps, DateAndTime) {
    const std::tm t = at(2024, 1, 2, 3, 4, 5);
    EXPECT_EQ(http::logTimestamp(t), "2024/01/02 - 03:04:05");
    EXPECT_EQ(http::dateTimeStamp(t), "2024/01/02 03:04:05");
    EXPECT_EQ(http::stampedLine(t, "http: Accept error: boom; retrying in " + http::formatDuration(5ms)),
              "2024/01/02 03:04:05 http: Accept error: boom; retrying in 5ms\n");
}

}  // namespace
