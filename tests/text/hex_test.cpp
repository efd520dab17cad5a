// Bytes as lower-case hexadecimal pairs with a separator between them.
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace text {
namespace {

struct JoinedRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    char separator;
    std::string text;
};
void PrintTo(const JoinedRow& row, std::ostream* os) { *os << row.name; }

class HexJoined : public ::testing::TestWithParam<JoinedRow> {};

TEST_P(HexJoined, PairsBetweenSeparators) {
    EXPECT_EQ(hexJoined(GetParam().bytes, GetParam().separator), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, HexJoined,
                         ::testing::Values(JoinedRow{"NoBytes", {}, ':', ""}, JoinedRow{"OneByte", {0xFF}, ':', "ff"},
                                           JoinedRow{"Uid", {0x04, 0xA2, 0x2B}, ':', "04:a2:2b"},
                                           JoinedRow{"LeadingZeros", {0x00, 0x0F, 0xF0}, ' ', "00 0f f0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace text
