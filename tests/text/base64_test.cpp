// Base64 both ways: the RFC 4648 test vectors, both characters past the
// letters and digits, and every way a text can fail the strict reading.
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace text {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct VectorRow {
    const char* name;
    Bytes bytes;
    std::string text;
};
void PrintTo(const VectorRow& row, std::ostream* os) { *os << row.name; }

class Base64Vectors : public ::testing::TestWithParam<VectorRow> {};

TEST_P(Base64Vectors, EncodeAndDecode) {
    const VectorRow& row = GetParam();
    EXPECT_EQ(encodeBase64(row.bytes), row.text);
    EXPECT_EQ(decodeBase64(row.text), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, Base64Vectors,
                         ::testing::Values(
                             // RFC 4648, section 10.
                             VectorRow{"Empty", {}, ""}, VectorRow{"F", bytesOf("f"), "Zg=="},
                             VectorRow{"Fo", bytesOf("fo"), "Zm8="}, VectorRow{"Foo", bytesOf("foo"), "Zm9v"},
                             VectorRow{"Foob", bytesOf("foob"), "Zm9vYg=="},
                             VectorRow{"Fooba", bytesOf("fooba"), "Zm9vYmE="},
                             VectorRow{"Foobar", bytesOf("foobar"), "Zm9vYmFy"},
                             // The last two characters of the alphabet, and bytes that are not text.
                             VectorRow{"PlusAndSlash", {0xFB, 0xFF, 0xBF}, "+/+/"}, VectorRow{"Zero", {0x00}, "AA=="},
                             VectorRow{"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, "/////w=="},
                             VectorRow{"Record", {0xD1, 0x01, 0x04, 0x55, 0x04, 0x61, 0x62, 0x63}, "0QEEVQRhYmM="}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every byte value at every offset of the three-byte groups, and each length
// of the last group, come back as they went.
TEST(Base64, RoundTripsEveryByteAndLength) {
    for (std::size_t size = 0; size <= 258; ++size) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
        const std::string text = encodeBase64(bytes);
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(decodeBase64(text), bytes) << size;
    }
}

struct BadRow {
    const char* name;
    std::string text;
};
void PrintTo(const BadRow& row, std::ostream* os) { *os << row.name; }

class Base64Refused : public ::testing::TestWithParam<BadRow> {};

TEST_P(Base64Refused, IsNotDecoded) { EXPECT_EQ(decodeBase64(GetParam().text), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Base64Refused,
    ::testing::Values(BadRow{"PaddingMissing", "Zg"}, BadRow{"PaddingShort", "Zg="}, BadRow{"OneCharacter", "Z"},
                      BadRow{"PaddingLong", "Zg==="}, BadRow{"ThreePads", "Z==="}, BadRow{"OnlyPadding", "===="},
                      BadRow{"PadInTheMiddle", "Zm=v"}, BadRow{"PaddedGroupBeforeTheEnd", "Zg==Zm8="},
                      BadRow{"LineBreak", "Zm9v\nYmFy"}, BadRow{"TrailingLineBreak", "Zm9v\n"},
                      BadRow{"Space", "Zm9v YmFy"}, BadRow{"UrlAlphabet", "-_-_"},
                      BadRow{"NonAscii", "Zm9v\xC3\xA9YQ=="}, BadRow{"NulByte", std::string("Zm9\0", 4)},
                      // Bits past the last byte that are not zero: "Zh==" would
                      // be "f" again, "Zm9=" "fo".
                      BadRow{"LeftoverBitsOfOneByte", "Zh=="}, BadRow{"LeftoverBitsOfTwoBytes", "Zm9="}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace text
