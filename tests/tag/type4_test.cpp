// The virtual tag's Type 4 cards in-process: the answers to a sequence of
// ISO 7816-4 commands, the NDEF file they leave, and the ATR.
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vtag::fromHex;
using vtag::toHex;

const char* kSelectApplication = "00 a4 04 00 07 d2 76 00 00 85 01 01 00";
const char* kSelectContainer = "00 a4 00 0c 02 e1 03";
const char* kSelectNdef = "00 a4 00 0c 02 e1 04";

struct Step {
    const char* command;
    const char* answer;
};
struct SequenceRow {
    const char* name;
    vtag::TagType type;
    vtag::Type4Settings settings;
    std::vector<Step> steps;
};
void PrintTo(const SequenceRow& row, std::ostream* os) { *os << row.name; }

class Type4Answers : public ::testing::TestWithParam<SequenceRow> {};

TEST_P(Type4Answers, AsTheDatasheetsGiveThem) {
    vtag::Config config;
    config.type = GetParam().type;
    config.type4 = GetParam().settings;
    vtag::Tag tag(config);
    for (const Step& step : GetParam().steps) {
        const auto answer = tag.transmit(fromHex(step.command));
        ASSERT_TRUE(answer);
        EXPECT_EQ(toHex(*answer), step.answer) << step.command;
    }
}

vtag::Type4Settings readOnly() {
    vtag::Type4Settings s;
    s.writeAccess = 0xFF;
    return s;
}
vtag::Type4Settings writableContainer() {
    vtag::Type4Settings s;
    s.containerWritable = true;
    return s;
}
vtag::Type4Settings version(std::uint8_t v) {
    vtag::Type4Settings s;
    s.version = v;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Type4Answers,
    ::testing::Values(SequenceRow{"ContainerAndNdefFile",
                                  vtag::TagType::Type4,
                                  {},
                                  {{kSelectApplication, "90 00"},
                                   {kSelectContainer, "90 00"},
                                   {"00 b0 00 00 0f", "00 0f 20 00 20 00 10 04 06 e1 04 01 00 00 00 90 00"},
                                   {"00 d6 00 00 02 12 34", "69 82"},  // the container is read-only
                                   {kSelectNdef, "90 00"},
                                   {"00 b0 00 00 02", "00 00 90 00"},
                                   {"00 d6 00 02 03 d1 01 00", "90 00"},
                                   {"00 b0 00 02 03", "d1 01 00 90 00"},
                                   {"00 b0 00 00 21", "67 00"},  // above MLe
                                   {"00 d6 00 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                                    "67 00"},                       // above MLc
                                   {"00 d6 00 00 02 00", "67 00"},  // Lc not the data's length
                                   {"00 b0 00 ff 02", "6a 86"},     // past the file's end
                                   {"00 b0 01 00 01", "6a 86"},     // beyond the file
                                   {"00 d6 00 ff 02 00 00", "6a 86"},
                                   {"00 a4 00 0c 02 e1 05", "6a 82"},
                                   {"00 ca 00 00 00", "6d 00"},
                                   {"80 b0 00 00 02", "6e 00"},
                                   {"ff b0 00 04 10", "6a 81"}}},
                      SequenceRow{"NothingSelected",
                                  vtag::TagType::Type4,
                                  {},
                                  {{kSelectContainer, "6a 82"},  // before the application
                                   {"00 b0 00 00 02", "69 86"},
                                   {"00 a4 04 00 07 d2 76 00 00 85 01 00 00", "6a 82"},  // version 1.0's name
                                   {kSelectApplication, "90 00"},
                                   {"00 d6 00 00 02 00 00", "69 86"}}},
                      SequenceRow{"ReadOnly",
                                  vtag::TagType::Type4,
                                  readOnly(),
                                  {{kSelectApplication, "90 00"},
                                   {kSelectContainer, "90 00"},
                                   {"00 b0 00 00 0f", "00 0f 20 00 20 00 10 04 06 e1 04 01 00 00 ff 90 00"},
                                   {kSelectNdef, "90 00"},
                                   {"00 b0 00 00 02", "00 00 90 00"},
                                   {"00 d6 00 00 02 00 05", "69 82"}}},
                      // A version 1.0 tag: version 1.0's name only, files selected with P2 00.
                      SequenceRow{"MappingVersionOne",
                                  vtag::TagType::Type4,
                                  version(0x10),
                                  {{kSelectApplication, "6a 82"},
                                   {"00 a4 04 00 07 d2 76 00 00 85 01 00", "90 00"},
                                   {kSelectContainer, "6a 86"},  // P2 0C: not a version 1.0 command
                                   {"00 a4 00 00 02 e1 03", "90 00"},
                                   {"00 b0 00 00 0f", "00 0f 10 00 20 00 10 04 06 e1 04 01 00 00 00 90 00"},
                                   {kSelectNdef, "6a 86"},
                                   {"00 a4 00 00 02 e1 04", "90 00"},
                                   {"00 d6 00 00 02 00 03", "90 00"},
                                   {"00 b0 00 00 02", "00 03 90 00"},
                                   {"00 a4 04 00 07 d2 76 00 00 85 01 00 00", "90 00"},  // with Le too
                                   {"00 b0 00 00 02", "69 86"}}},
                      SequenceRow{"MappingVersionThree",
                                  vtag::TagType::Type4,
                                  version(0x30),
                                  {{kSelectApplication, "90 00"},
                                   {kSelectContainer, "90 00"},
                                   {"00 b0 00 00 11", "00 11 30 00 20 00 10 06 08 e1 04 00 00 01 00 00 00 90 00"}}},
                      SequenceRow{"WithoutNdefApplication",
                                  vtag::TagType::Iso14443Part4,
                                  {},
                                  {{kSelectApplication, "6a 82"},
                                   {kSelectContainer, "6a 82"},
                                   {"ff ca 00 00 00", "04 a2 2b 6a 3c 5d 80 90 00"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A card whose container takes writes: FF in the container's write access
// makes the NDEF file read-only from the next command on, as a writer that
// makes the tag read-only leaves it; the read access likewise.
INSTANTIATE_TEST_SUITE_P(
    ContainerWrites, Type4Answers,
    ::testing::Values(SequenceRow{"WriteAccess",
                                  vtag::TagType::Type4,
                                  writableContainer(),
                                  {{kSelectApplication, "90 00"},
                                   {kSelectNdef, "90 00"},
                                   {"00 d6 00 00 02 00 03", "90 00"},
                                   {kSelectContainer, "90 00"},
                                   {"00 d6 00 0e 01 ff", "90 00"},
                                   {"00 b0 00 00 0f", "00 0f 20 00 20 00 10 04 06 e1 04 01 00 00 ff 90 00"},
                                   {"00 d6 00 0f 01 00", "6a 86"},  // past the container's end
                                   {"00 d6 00 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                                    "67 00"},  // above MLc
                                   {kSelectNdef, "90 00"},
                                   {"00 d6 00 00 02 00 05", "69 82"},
                                   {"00 b0 00 00 02", "00 03 90 00"}}},
                      SequenceRow{"ReadAccess",
                                  vtag::TagType::Type4,
                                  writableContainer(),
                                  {{kSelectApplication, "90 00"},
                                   {kSelectContainer, "90 00"},
                                   {"00 d6 00 0d 01 80", "90 00"},
                                   {kSelectNdef, "90 00"},
                                   {"00 b0 00 00 02", "69 82"},
                                   {"00 d6 00 00 02 00 05", "90 00"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Type4Card, AtrAsAReaderBuildsItAndTheMessageDecoded) {
    vtag::Config config;
    config.type = vtag::TagType::Type4;
    vtag::Tag tag(config);
    EXPECT_EQ(toHex(tag.atr()), "3b 81 80 01 80 80");
    EXPECT_EQ(toHex(vtag::iso14443Part4Atr(fromHex("7780"))), "3b 82 80 01 77 80 f4");
    EXPECT_EQ(tag.ndefFile().size(), 0x100u);
    EXPECT_EQ(tag.ndefUri(), std::nullopt);

    tag.setNdefFile(fromHex("0008 d1 01 04 55 04 61 62 63"));
    EXPECT_EQ(tag.ndefUri(), "https://abc");
    tag.resetMemory();
    EXPECT_EQ(toHex(tag.ndefFile()).substr(0, 5), "00 00");
    EXPECT_EQ(tag.ndefUri(), std::nullopt);
}

// A container made read-only by a writer is the factory's again after
// resetMemory(), and the NDEF file takes writes again.
TEST(Type4Card, ResetRestoresAWrittenContainer) {
    vtag::Config config;
    config.type = vtag::TagType::Type4;
    config.type4 = writableContainer();
    vtag::Tag tag(config);
    for (const char* command : {kSelectApplication, kSelectContainer, "00 d6 00 0e 01 ff"}) {
        EXPECT_EQ(toHex(*tag.transmit(fromHex(command))), "90 00") << command;
    }
    EXPECT_EQ(tag.type4Container().back(), 0xFF);
    tag.resetMemory();
    EXPECT_EQ(tag.type4Container().back(), 0x00);
    for (const char* command : {kSelectApplication, kSelectNdef, "00 d6 00 00 02 00 05"}) {
        EXPECT_EQ(toHex(*tag.transmit(fromHex(command))), "90 00") << command;
    }
}

// The session's end (a power-off or reset from the reader) deselects.
TEST(Type4Card, ResetDeselects) {
    vtag::Config config;
    config.type = vtag::TagType::Type4;
    vtag::Tag tag(config);
    tag.transmit(fromHex(kSelectApplication));
    tag.transmit(fromHex(kSelectNdef));
    EXPECT_EQ(toHex(*tag.transmit(fromHex("00 b0 00 00 02"))), "00 00 90 00");
    tag.sessionEnd();
    EXPECT_EQ(toHex(*tag.transmit(fromHex("00 b0 00 00 02"))), "69 86");
}

}  // namespace
