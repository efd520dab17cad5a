// The URI record's encoding: short up to a 255-byte payload, long beyond,
// and what the tag reader's parser makes of each.
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef/ndef_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nfc {
namespace {

struct EncodingRow {
    const char* name;
    std::size_t textSize;
    std::vector<std::uint8_t> head;  // header, type length, payload length, type, code
};

class UriMessage : public testing::TestWithParam<EncodingRow> {};

TEST_P(UriMessage, HeadLengthAndReadBack) {
    const EncodingRow& row = GetParam();
    const std::string url(row.textSize, 'a');
    const std::vector<std::uint8_t> message = uriMessage(url);
    ASSERT_EQ(message.size(), row.head.size() + url.size());
    EXPECT_EQ(std::vector<std::uint8_t>(message.begin(), message.begin() + row.head.size()), row.head);
    const TagRead read = firstRecord(message);
    EXPECT_EQ(read.result.error, std::nullopt);
    EXPECT_EQ(read.result.text, "https://" + url);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UriMessage,
    testing::Values(EncodingRow{"Empty", 0, {0xD1, 0x01, 0x01, 0x55, 0x04}},
                    EncodingRow{"LongestShortRecord", 254, {0xD1, 0x01, 0xFF, 0x55, 0x04}},
                    EncodingRow{"ShortestLongRecord", 255, {0xC1, 0x01, 0x00, 0x00, 0x01, 0x00, 0x55, 0x04}},
                    EncodingRow{"LongRecordOverTwoBytes", 70000, {0xC1, 0x01, 0x00, 0x01, 0x11, 0x71, 0x55, 0x04}}),
    [](const testing::TestParamInfo<EncodingRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc
