#include <gtest/gtest.h>

#include "http/json.hpp"

namespace {

TEST(Json, ReplyObjectIsCompactAndSortedByName) {
    http::JsonObject reply{{"sid", std::string("04A22B6A3C5D80")}, {"code", std::int64_t{200}}};
    std::string body = http::toJson(reply);
    EXPECT_EQ(body, R"({"code":200,"sid":"04A22B6A3C5D80"})");
    EXPECT_EQ(body.size(), 35u);
    EXPECT_EQ(http::toJson({{"msg", std::string("寫入成功")}, {"code", std::int64_t{200}}}).size(), 33u);
}

TEST(Json, StringArrays) {
    using List = std::vector<std::string>;
    EXPECT_EQ(http::toJson({{"readers", List{"Reader A", "讀卡機 \"B\""}}}),
              R"({"readers":["Reader A","讀卡機 \"B\""]})");
    EXPECT_EQ(http::toJson({{"readers", List{}}}), R"({"readers":[]})");
    EXPECT_EQ(http::toJson({{"sid", std::string("")}, {"readers", List{"<"}}}), R"({"readers":["\u003c"],"sid":""})");
}

TEST(Json, Booleans) {
    // A string literal stays a string (no pointer-to-bool conversion in the variant).
    EXPECT_EQ(http::toJson({{"card", true}, {"code", std::int64_t{200}}, {"reader", "R"}, {"x", false}}),
              R"({"card":true,"code":200,"reader":"R","x":false})");
}

TEST(Json, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"<a>&", R"("\u003ca\u003e\u0026")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"讀卡機未連接", "\"讀卡機未連接\""},
        {"\xff", R"("\ufffd")"},
        {"a\xC3", R"("a\ufffd")"},                    // truncated sequence
        {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong form
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
        {std::string("\0", 1), R"("\u0000")"},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) EXPECT_EQ(http::jsonString(c.in), c.out) << c.in;
}

}  // namespace
