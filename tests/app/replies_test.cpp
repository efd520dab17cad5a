// The application's words: reply objects and the echo line.
#include "app/replies.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Replies, ReplyObjects) {
    EXPECT_EQ(http::toJson(app::reply({"04A22B6A3C5D80", std::nullopt}, "sid")),
              R"({"code":200,"sid":"04A22B6A3C5D80"})");
    EXPECT_EQ(http::toJson(app::reply({"", nfc::Error{nfc::ErrorKind::NoReader, "讀卡機未連接"}}, "msg")),
              R"({"code":500,"error":"讀卡機未連接"})");
}

struct EchoRow {
    const char* name;
    std::string data;
    std::string line;
};

TEST(Replies, EchoLineShowsControlCharactersEscaped) {
    const std::vector<EchoRow> rows = {
        {"empty", "", "data \n"},
        {"plain", "example.com/a?b=c", "data example.com/a?b=c\n"},
        {"non-ASCII and backslash unchanged", "例子.tw/\\x41", "data 例子.tw/\\x41\n"},
        {"line break cannot forge a line", "a\n[nfc-bridge] fake", "data a\\x0a[nfc-bridge] fake\n"},
        {"carriage return, tab, escape, DEL", "\r\t\x1b[31m\x7f", "data \\x0d\\x09\\x1b[31m\\x7f\n"},
        {"NUL", std::string("a\0b", 3), "data a\\x00b\n"},
        {"C1 CSI cannot drive the terminal", "a\u009b2Jb", "data a\\u009b2Jb\n"},
        {"right-to-left override cannot reorder the line", "evil\u202egpj.exe", "data evil\\u202egpj.exe\n"},
        {"isolate and mark", "\u2066x\u2069\u200f\u061c", "data \\u2066x\\u2069\\u200f\\u061c\n"},
        {"bytes that are not UTF-8", "a\x9b\xff\xc3(", "data a\\x9b\\xff\\xc3(\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(app::echoLine(row.data), row.line) << row.name;
}

}  // namespace
