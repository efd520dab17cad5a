// The Windows side of the platform seams: UTF-8/UTF-16 conversion, stack
// traces by module and offset, time conversion.
#include "console/stack_trace.hpp"
#include "platform/platform.hpp"
#include "platform/text_windows.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, ConvertsBothWays) {
    struct Row {
        const char* name;
        std::string utf8;
        std::wstring utf16;
    } rows[] = {
        {"empty", "", L""},
        {"ascii", "Virtual PCD 00 00", L"Virtual PCD 00 00"},
        {"chinese", "\xE5\xAF\xAB\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F", L"\u5BEB\u5165\u6210\u529F"},
        {"surrogate pair", "\xF0\x9F\x94\x91", L"\U0001F511"},
        {"embedded nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::widen(row.utf8), row.utf16);
        EXPECT_EQ(platform::narrow(row.utf16), row.utf8);
    }
    EXPECT_EQ(platform::widen("a\xFF"
                              "b"),
              L"a\uFFFDb")
        << "an invalid byte becomes U+FFFD";
}

TEST(StackTrace, NamesTheModuleAndOffsetOfEachFrame) {
    const std::string trace = console::stackTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.rfind("\tnfc_tests.exe+0x", 0), 0u) << trace;
    EXPECT_EQ(trace.back(), '\n');
}

TEST(Time, LocalAndUtcBreakDownTheSameSecond) {
    const std::time_t t = 1765790000;  // 2025-12-15 09:13:20 UTC
    const std::tm utc = platform::utcTime(t);
    EXPECT_EQ(utc.tm_year, 125);
    EXPECT_EQ(utc.tm_mon, 11);
    EXPECT_EQ(utc.tm_mday, 15);
    EXPECT_EQ(utc.tm_hour, 9);
    EXPECT_EQ(utc.tm_min, 13);
    const std::tm local = platform::localTime(t);
    EXPECT_EQ(local.tm_min % 15, utc.tm_min % 15) << "zones differ by quarter hours";
    EXPECT_EQ(local.tm_sec, utc.tm_sec);
}

}  // namespace
