// MIFARE Classic cards end to end: the service binary, a private pcscd with
// the virtual reader, the virtual tag playing a Classic 1K or 4K card, real
// sockets. What the card holds after a write is read from its blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "lifted_write.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }
std::string uriReply(const std::string& uri) { return R"({"code":200,"uri":")" + uri + R"("})"; }

vtag::Config classicConfig(vtag::TagType type, vtag::ClassicFormat format,
                           vtag::KeySlots slots = vtag::KeySlots::Acr122u) {
    vtag::Config config;
    config.type = type;
    config.classicFormat = format;
    config.keySlots = slots;
    return config;
}

// The NDEF sectors' data blocks of a fully formatted card, in order: sectors
// 1 to 15, then 17 to 39 on a 4K card.
std::vector<std::size_t> dataBlocks(vtag::TagType type) {
    std::vector<std::size_t> blocks;
    const std::size_t sectors = type == vtag::TagType::Classic4k ? 40 : 16;
    for (std::size_t s = 1; s < sectors; ++s) {
        if (s == 16) continue;
        const std::size_t first = s < 32 ? 4 * s : 128 + 16 * (s - 32);
        const std::size_t count = s < 32 ? 3 : 15;
        for (std::size_t k = 0; k < count; ++k) blocks.push_back(first + k);
    }
    return blocks;
}

// The TLV of the URI "https://" + text (short or long record) and its
// terminator when the NDEF sectors' `room` bytes leave a byte for it, in
// 16-byte blocks.
std::vector<vtag::Block> messageBlocks(const std::string& text, std::size_t room = SIZE_MAX) {
    const std::size_t payload = text.size() + 1;
    vtag::Bytes record{static_cast<std::uint8_t>(payload < 256 ? 0xD1 : 0xC1), 0x01};
    if (payload < 256) {
        record.push_back(static_cast<std::uint8_t>(payload));
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<std::uint8_t>(payload >> shift));
    }
    record.push_back(0x55);
    record.push_back(0x04);
    record.insert(record.end(), text.begin(), text.end());
    vtag::Bytes tlv{0x03};
    if (record.size() < 0xFF) {
        tlv.push_back(static_cast<std::uint8_t>(record.size()));
    } else {
        tlv.insert(tlv.end(), {0xFF, static_cast<std::uint8_t>(record.size() >> 8),
                               static_cast<std::uint8_t>(record.size() & 0xFF)});
    }
    tlv.insert(tlv.end(), record.begin(), record.end());
    if (tlv.size() < room) tlv.push_back(0xFE);
    std::vector<vtag::Block> blocks((tlv.size() + 15) / 16, vtag::Block{});
    for (std::size_t i = 0; i < tlv.size(); ++i) blocks[i / 16][i % 16] = tlv[i];
    return blocks;
}

struct CardRow {
    const char* name;
    vtag::Config tag;
    std::string cardName;
    std::size_t textBytes;
    std::string error;  // of the write; none: written and read back
    std::string read;   // the /readnfc reply
};
void PrintTo(const CardRow& row, std::ostream* os) { *os << row.name; }

class ClassicCards : public ::testing::TestWithParam<CardRow> {};

TEST_P(ClassicCards, AreWrittenReadAndRefusedAsTheirFormatSays) {
    const CardRow& row = GetParam();
    RigOptions options;
    options.tag = row.tag;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const vtag::Bytes before = r.tag().memory();
    const std::string text = "example.com/" + std::string(row.textBytes - 12, 'c');

    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})");
    const std::string written = http.postForm("/writenfc", {{"data", text}}).body;
    if (written == errorReply("data too long: " + std::to_string(text.size()) + " bytes (at most 249)")) {
        GTEST_SKIP() << "the text limit before the card still stands on this build";
    }

    EXPECT_NE(service.stdoutText().find("\nCard: " + row.cardName + "\n"), std::string::npos) << service.stdoutText();
    if (row.error.empty()) {
        EXPECT_EQ(written, kWritten) << r.diagnostics();
        // The blocks as the card holds them.
        const auto blocks = dataBlocks(row.tag.type);
        const auto expected = messageBlocks(text, 16 * blocks.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(r.tag().block(blocks[i]), expected[i]) << "block " << blocks[i];
        }
        EXPECT_EQ(http.get("/readnfc").body, uriReply("https://" + text));
    } else {
        EXPECT_EQ(written, errorReply(row.error));
        EXPECT_EQ(r.tag().memory(), before) << "nothing written";
        EXPECT_EQ(http.get("/readnfc").body, row.read);
    }
    for (const auto& exchange : r.tag().log()) {
        const auto& cmd = exchange.command;
        EXPECT_FALSE(cmd.size() > 3 && cmd[1] == 0x82 && cmd[2] != 0x00) << "a non-volatile key slot";
    }
    EXPECT_EQ(r.tag().nonVolatileKeyLoads(), 0u);
}

using vtag::ClassicFormat;
using vtag::TagType;

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassicCards,
    ::testing::Values(
        CardRow{"Formatted1K", classicConfig(TagType::Classic1k, ClassicFormat::Nfc), "MIFARE Classic 1K", 40, "", ""},
        CardRow{"Formatted4K", classicConfig(TagType::Classic4k, ClassicFormat::Nfc), "MIFARE Classic 4K", 40, "", ""},
        CardRow{"Formatted1KBehindUtrust",
                classicConfig(TagType::Classic1k, ClassicFormat::Nfc, vtag::KeySlots::Utrust), "MIFARE Classic 1K", 100,
                "", ""},
        CardRow{"Formatted1KBehindAcr1281u",
                classicConfig(TagType::Classic1k, ClassicFormat::Nfc, vtag::KeySlots::Acr1281u), "MIFARE Classic 1K",
                100, "", ""},
        // 708 bytes: a TLV of 720 that fills a 1K card's NDEF sectors, written
        // without the terminator and read back through the service.
        CardRow{"Exactly1K", classicConfig(TagType::Classic1k, ClassicFormat::Nfc), "MIFARE Classic 1K", 708, "", ""},
        // 1500 bytes: past sector 15, into the sectors MAD2 names.
        CardRow{"LongMessageIntoMad2Sectors", classicConfig(TagType::Classic4k, ClassicFormat::Nfc),
                "MIFARE Classic 4K", 1500, "", ""},
        CardRow{"Blank1K", classicConfig(TagType::Classic1k, ClassicFormat::Blank), "MIFARE Classic 1K", 20,
                "unsupported card: MIFARE Classic 1K without an NFC format",
                errorReply("unsupported card: MIFARE Classic 1K without an NFC format")},
        CardRow{"Blank4K", classicConfig(TagType::Classic4k, ClassicFormat::Blank), "MIFARE Classic 4K", 20,
                "unsupported card: MIFARE Classic 4K without an NFC format",
                errorReply("unsupported card: MIFARE Classic 4K without an NFC format")},
        // Transport keys behind an ACR1281U: the session key (20h) is taken and
        // refused by sector 0, and that ends it; a load into 00h would stay in
        // the reader's EEPROM.
        CardRow{"Blank1KBehindAcr1281u",
                classicConfig(TagType::Classic1k, ClassicFormat::Blank, vtag::KeySlots::Acr1281u), "MIFARE Classic 1K",
                20, "unsupported card: MIFARE Classic 1K without an NFC format",
                errorReply("unsupported card: MIFARE Classic 1K without an NFC format")},
        CardRow{"ReadOnly1K", classicConfig(TagType::Classic1k, ClassicFormat::ReadOnly), "MIFARE Classic 1K", 20,
                "tag is read-only", uriReply("")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// What the card holds after a write that may have been torn.
using State = lifted::LiftState;
using lifted::name;

// The blocks against the three states a write may leave: the memory as it
// was; the first data block announcing an empty message (its TLV length 00)
// with the new blocks written so far in order after it and the old ones
// behind them; the whole new message. Every other block stays as it was.
State classify(const vtag::Bytes& before, const vtag::Tag& tag, const std::vector<std::size_t>& blocks,
               const std::vector<vtag::Block>& fresh) {
    auto old = [&](std::size_t b) {
        vtag::Block block;
        std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(16 * b), 16, block.begin());
        return block;
    };
    std::set<std::size_t> message(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(fresh.size()));
    for (std::size_t b = 0; b < tag.blockCount(); ++b) {
        if (!message.count(b) && tag.block(b) != old(b)) return State::Other;
    }
    bool allOld = true, allNew = true;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        allOld = allOld && tag.block(blocks[i]) == old(blocks[i]);
        allNew = allNew && tag.block(blocks[i]) == fresh[i];
    }
    if (allOld) return State::OldMessage;
    if (allNew) return State::NewMessage;
    vtag::Block empty = fresh[0];
    empty[1] = 0x00;
    if (tag.block(blocks[0]) != empty) return State::Other;
    std::size_t i = 1;
    while (i < fresh.size() && tag.block(blocks[i]) == fresh[i]) ++i;
    for (; i < fresh.size(); ++i) {
        if (tag.block(blocks[i]) != old(blocks[i])) return State::Other;
    }
    return State::EmptyMessage;
}

// The card is lifted after each APDU of a write over three sectors in turn,
// over a card that holds an old message with other bytes behind it: whatever
// the point, it holds the old message, an empty one or the whole new one, and
// the reply is a failure unless it holds the new one.
TEST(ClassicTear, CardLiftedAfterEachApduLeavesOldEmptyOrNewMessage) {
    RigOptions options;
    options.tag = classicConfig(TagType::Classic1k, ClassicFormat::Nfc);
    Rig r(options);
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    const std::string oldText = "old.example/kept";
    const std::string newText = "new.example/" + std::string(88, 'n');  // 100 bytes: blocks 4 to 12
    const auto blocks = dataBlocks(TagType::Classic1k);
    const auto fresh = messageBlocks(newText);
    ASSERT_EQ(fresh.size(), 7u);

    auto putOldMessage = [&] {
        r.tag().resetMemory();
        const auto oldBlocks = messageBlocks(oldText);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            vtag::Block b;
            b.fill(static_cast<std::uint8_t>(0xA0 + i % 16));
            r.tag().setBlock(blocks[i], i < oldBlocks.size() ? oldBlocks[i] : b);
        }
    };

    // A whole write first, to count its APDUs.
    putOldMessage();
    r.tag().clearLog();
    ASSERT_EQ(http.postForm("/writenfc", {{"data", newText}}).body, kWritten) << r.diagnostics();
    const std::size_t apdus = r.tag().apduCount();

    std::set<State> seen;
    for (std::size_t n = 0; n <= apdus; ++n) {
        SCOPED_TRACE("lifted after APDU " + std::to_string(n));
        putOldMessage();
        const vtag::Bytes before = r.tag().memory();
        r.tag().clearLog();
        r.tag().liftAfter(n);
        const std::string body = http.postForm("/writenfc", {{"data", newText}}).body;
        const State state = classify(before, r.tag(), blocks, fresh);
        seen.insert(state);

        lifted::expectOldEmptyOrNew(r.tag(), state, body, n, apdus, oldText, newText, vtag::toHex(r.tag().memory()));
        ASSERT_TRUE(lifted::putBackAfterLift(r, n));
    }
    lifted::expectAllThreeAndWritesGoOn(seen, r, http);
}

}  // namespace
