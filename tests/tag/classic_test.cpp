// The virtual tag's MIFARE Classic card in-process: its ATR, the key slots of
// each reader family, authentication, access conditions and lengths.
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <string>

using vtag::fromHex;
using vtag::toHex;

namespace {

vtag::Tag classicTag(vtag::TagType type = vtag::TagType::Classic1k,
                     vtag::ClassicFormat format = vtag::ClassicFormat::Nfc,
                     vtag::KeySlots slots = vtag::KeySlots::Acr122u) {
    vtag::Config config;
    config.type = type;
    config.classicFormat = format;
    config.keySlots = slots;
    return vtag::Tag(config);
}

std::string tx(vtag::Tag& tag, std::string_view hex) {
    auto r = tag.transmit(fromHex(hex));
    return r ? toHex(*r) : "(lifted)";
}

const std::string kBlock16 = " 00112233445566778899aabbccddeeff";

}  // namespace

// The ATR an ACR122U gives these cards (card name 00 01 / 00 02, TCK to match).
TEST(Classic, AtrNamesTheCard) {
    EXPECT_EQ(toHex(classicTag().atr(), ""), "3b8f8001804f0ca000000306030001000000006a");
    EXPECT_EQ(toHex(classicTag(vtag::TagType::Classic4k).atr(), ""), "3b8f8001804f0ca0000003060300020000000069");
    EXPECT_EQ(classicTag().blockCount(), 64u);
    EXPECT_EQ(classicTag(vtag::TagType::Classic4k).blockCount(), 256u);
}

TEST(Classic, ReadsAndWritesWantTheSectorsAuthentication) {
    vtag::Tag tag = classicTag();
    EXPECT_EQ(tx(tag, "ff b0 00 04 10"), "69 82");  // no authentication yet
    EXPECT_EQ(tx(tag, "ff d6 00 04 10" + kBlock16), "69 82");
    EXPECT_EQ(tx(tag, "ff 82 00 00 06 d3 f7 d3 f7 d3 f7"), "90 00");
    EXPECT_EQ(tx(tag, "ff 86 00 00 05 01 00 04 60 00"), "90 00");  // sector 1
    EXPECT_EQ(tx(tag, "ff d6 00 04 10" + kBlock16), "90 00");
    EXPECT_EQ(tx(tag, "ff b0 00 04 10"), "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 90 00");
    EXPECT_EQ(tx(tag, "ff b0 00 08 10"), "69 82");  // sector 2: another sector
    EXPECT_EQ(tx(tag, "ff d6 00 04 0f" + kBlock16.substr(0, 3 * 15)), "67 00");
    EXPECT_EQ(tx(tag, "ff d6 00 04 10" + kBlock16 + " 00"), "67 00");
    // The trailer reads with key A hidden; its access bits and GPB as stored.
    EXPECT_EQ(tx(tag, "ff b0 00 07 10"), "00 00 00 00 00 00 7f 07 88 40 00 00 00 00 00 00 90 00");
    // A failed authentication leaves no sector authenticated, until the next one.
    EXPECT_EQ(tx(tag, "ff 82 00 01 06 ff ff ff ff ff ff"), "90 00");
    EXPECT_EQ(tx(tag, "ff 86 00 00 05 01 00 04 60 01"), "63 00");
    EXPECT_EQ(tx(tag, "ff b0 00 04 10"), "69 82");
    EXPECT_EQ(tx(tag, "ff 86 00 00 05 01 00 04 60 00"), "90 00");
    EXPECT_EQ(tx(tag, "ff b0 00 04 10"), "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 90 00");
    // A card reset ends it too.
    tag.sessionEnd();
    EXPECT_EQ(tx(tag, "ff b0 00 04 10"), "69 82");
}

TEST(Classic, AccessBitsAndTheManufacturerBlockRefuseWrites) {
    vtag::Tag tag = classicTag(vtag::TagType::Classic1k, vtag::ClassicFormat::ReadOnly);
    EXPECT_EQ(tx(tag, "ff 82 00 00 06 d3 f7 d3 f7 d3 f7"), "90 00");
    EXPECT_EQ(tx(tag, "ff 86 00 00 05 01 00 04 60 00"), "90 00");
    EXPECT_EQ(tx(tag, "ff b0 00 04 10"), "03 00 fe 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
    EXPECT_EQ(tx(tag, "ff d6 00 04 10" + kBlock16), "63 00");  // 010: read with A or B, never written
    EXPECT_EQ(tx(tag, "ff d6 00 07 10" + kBlock16), "63 00");  // the trailer
    vtag::Tag blank = classicTag(vtag::TagType::Classic1k, vtag::ClassicFormat::Blank);
    EXPECT_EQ(tx(blank, "ff 82 00 00 06 a0 a1 a2 a3 a4 a5"), "90 00");
    EXPECT_EQ(tx(blank, "ff 86 00 00 05 01 00 00 60 00"), "63 00");  // transport keys only
    EXPECT_EQ(tx(blank, "ff 82 00 00 06 ff ff ff ff ff ff"), "90 00");
    EXPECT_EQ(tx(blank, "ff 86 00 00 05 01 00 00 60 00"), "90 00");
    EXPECT_EQ(tx(blank, "ff d6 00 00 10" + kBlock16), "63 00");  // block 0
    EXPECT_EQ(tx(blank, "ff d6 00 01 10" + kBlock16), "90 00");  // 000: key A writes
}

// Each reader family takes its own key numbers and refuses the others'.
struct SlotRow {
    const char* name;
    vtag::KeySlots slots;
    std::string refusedLoad;
    std::string load;
    std::string authenticate;
};
void PrintTo(const SlotRow& row, std::ostream* os) { *os << row.name; }

class ClassicKeySlots : public ::testing::TestWithParam<SlotRow> {};

TEST_P(ClassicKeySlots, TakeTheirFamilysForm) {
    const SlotRow& row = GetParam();
    vtag::Tag tag = classicTag(vtag::TagType::Classic4k, vtag::ClassicFormat::Nfc, row.slots);
    EXPECT_EQ(tx(tag, row.refusedLoad), "63 00");
    EXPECT_EQ(tx(tag, row.load), "90 00");
    EXPECT_EQ(tx(tag, row.authenticate), "90 00");
    const std::string mad2 = tx(tag, "ff b0 00 40 10");  // block 64, sector 16
    EXPECT_EQ(mad2.size(), 18u * 3 - 1) << mad2;
    EXPECT_TRUE(mad2.ends_with("03 e1 90 00")) << mad2;
    EXPECT_EQ(tag.nonVolatileKeyLoads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ClassicKeySlots,
    ::testing::Values(SlotRow{"Acr122u", vtag::KeySlots::Acr122u, "ff 82 00 20 06 a0 a1 a2 a3 a4 a5",
                              "ff 82 00 01 06 a0 a1 a2 a3 a4 a5", "ff 86 00 00 05 01 00 40 60 01"},
                      SlotRow{"Utrust", vtag::KeySlots::Utrust, "ff 82 00 00 06 a0 a1 a2 a3 a4 a5",
                              "ff 82 00 60 06 a0 a1 a2 a3 a4 a5", "ff 86 00 00 05 01 00 40 60 01"},
                      SlotRow{"Acr1281u", vtag::KeySlots::Acr1281u, "ff 82 00 60 06 a0 a1 a2 a3 a4 a5",
                              "ff 82 00 20 06 a0 a1 a2 a3 a4 a5", "ff 86 00 00 05 01 00 40 60 20"}),
    [](const auto& info) { return std::string(info.param.name); });

// ACR128 API section 7.1 / ACR1281U, Load Authentication Keys: the key
// number alone makes a slot non-volatile (00h-1Fh), so a load with P1 00
// ("volatile memory") into 00h lands in the reader's EEPROM all the same.
TEST(Classic, NonVolatileLoadsAreCounted) {
    vtag::Tag tag = classicTag(vtag::TagType::Classic1k, vtag::ClassicFormat::Nfc, vtag::KeySlots::Acr1281u);
    EXPECT_EQ(tx(tag, "ff 82 20 05 06 a0 a1 a2 a3 a4 a5"), "90 00");
    EXPECT_EQ(tag.nonVolatileKeyLoads(), 1u);
    EXPECT_EQ(tx(tag, "ff 82 00 00 06 a0 a1 a2 a3 a4 a5"), "90 00");
    EXPECT_EQ(tag.nonVolatileKeyLoads(), 2u);
    EXPECT_EQ(tx(tag, "ff 86 00 00 05 01 00 00 60 00"), "90 00");     // slot 00h opens sector 0
    EXPECT_EQ(tx(tag, "ff 82 00 20 06 a0 a1 a2 a3 a4 a5"), "90 00");  // the session key
    EXPECT_EQ(tx(tag, "ff 82 01 01 06 a0 a1 a2 a3 a4 a5"), "63 00");  // a reserved key structure
    EXPECT_EQ(tag.nonVolatileKeyLoads(), 2u);
}
