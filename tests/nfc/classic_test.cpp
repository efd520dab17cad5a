// MIFARE Classic cards with the NFC Forum's format: the directory CRC, the
// key-slot forms tried in order, the write's sequence, its refusals, and the
// tag read. The card behind the scripted PC/SC service is the virtual tag's
// Classic card (tools/virtual-tag/classic.hpp), whose blocks are read after
// each case.
#include "fake_pcsc.hpp"
#include "nfc/bytes_text.hpp"
#include "nfc/card_session.hpp"
#include "nfc/classic/classic_auth.hpp"
#include "nfc/classic/classic_tag.hpp"
#include "nfc/ndef_tag.hpp"
#include "nfc/classic/mad.hpp"
#include "nfc/ndef/ndef.hpp"
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace nfc::test {
namespace {

using vtag::ClassicFormat;
using vtag::KeySlots;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kMadKeyBytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const Bytes kNfcKeyBytes{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
const Bytes kClosing{0xFF, 0x00, 0x52, 0xFF, 0xFF};

Bytes load(std::uint8_t slot, const Bytes& key) { return Bytes{0xFF, 0x82, 0x00, slot, 0x06} + key; }
Bytes auth(std::uint8_t block, std::uint8_t number) {
    return {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, 0x60, number};
}
Bytes read(std::uint8_t block) { return {0xFF, 0xB0, 0x00, block, 0x10}; }
Bytes write(std::uint8_t block, const Bytes& data) { return Bytes{0xFF, 0xD6, 0x00, block, 0x10} + data; }
bool isWrite(const Bytes& cmd) { return cmd.size() > 2 && cmd[0] == 0xFF && cmd[1] == 0xD6; }
bool isLoad(const Bytes& cmd) { return cmd.size() > 2 && cmd[0] == 0xFF && cmd[1] == 0x82; }

// A card session whose card is the virtual tag's Classic card.
class ClassicCardRig {
public:
    explicit ClassicCardRig(vtag::TagType type = vtag::TagType::Classic1k, ClassicFormat format = ClassicFormat::Nfc,
                            KeySlots slots = KeySlots::Acr122u)
        : tag(config(type, format, slots)) {
        pcsc.cardStatus.atr = tag.atr();
        pcsc.respond = [this](const Bytes& cmd) { return answer(*tag.transmit(cmd)); };
    }
    static vtag::Config config(vtag::TagType type, ClassicFormat format, KeySlots slots) {
        vtag::Config c;
        c.type = type;
        c.classicFormat = format;
        c.keySlots = slots;
        return c;
    }
    // The read handler on its own, without a card cycle.
    TagRead readDirectly() {
        CardHandle handle;
        Sink sink = console.sink();
        CardLink link(pcsc, handle, sink);
        ClassicTag classic(link, cardKindFromAtr(tag.atr()));
        return readFirstRecord(classic);
    }
    std::vector<Bytes> writes() const {
        std::vector<Bytes> found;
        for (const Bytes& cmd : pcsc.commands) {
            if (isWrite(cmd)) found.push_back(cmd);
        }
        return found;
    }

    vtag::Tag tag;
    FakePcsc pcsc;
    Console console;
    CardSession session{pcsc, console.sink()};
};

// ---- the directory ----

// The catalogue check value of CRC-8/MIFARE-MAD (width 8, poly 1D, init C7,
// no reflection, no final XOR) over "123456789" is 99.
TEST(MadCrc, GivesTheCatalogueCheckValue) { EXPECT_EQ(madCrc(bytesOf("123456789")), 0x99); }

struct DirectoryRow {
    const char* name;
    std::size_t firstBlock;
    std::size_t blocks;
    std::optional<std::size_t> flipped;  // a byte changed after the CRC was made
    std::optional<std::vector<std::uint8_t>> sectors;
};
void PrintTo(const DirectoryRow& row, std::ostream* os) { *os << row.name; }

class Directories : public ::testing::TestWithParam<DirectoryRow> {};

// The virtual card writes its directories with a CRC of its own making.
TEST_P(Directories, AreCheckedByTheirCrcAndNameTheNdefSectors) {
    const DirectoryRow& row = GetParam();
    vtag::Tag tag(ClassicCardRig::config(vtag::TagType::Classic4k, ClassicFormat::Nfc, KeySlots::Acr122u));
    Bytes directory;
    for (std::size_t b = 0; b < row.blocks; ++b) {
        const vtag::Block block = tag.block(row.firstBlock + b);
        directory.insert(directory.end(), block.begin(), block.end());
    }
    if (row.flipped) directory[*row.flipped] ^= 0x01;
    EXPECT_EQ(ndefSectors(directory), row.sectors);
}

std::vector<std::uint8_t> range(std::uint8_t first, std::uint8_t last) {
    std::vector<std::uint8_t> sectors;
    for (unsigned s = first; s <= last; ++s) sectors.push_back(static_cast<std::uint8_t>(s));
    return sectors;
}

INSTANTIATE_TEST_SUITE_P(Rows, Directories,
                         ::testing::Values(DirectoryRow{"Mad1", 1, 2, std::nullopt, range(1, 15)},
                                           DirectoryRow{"Mad2", 64, 3, std::nullopt, range(17, 39)},
                                           DirectoryRow{"Mad1CrcByte", 1, 2, 0, std::nullopt},
                                           DirectoryRow{"Mad1InfoByte", 1, 2, 1, std::nullopt},
                                           DirectoryRow{"Mad1LastEntry", 1, 2, 31, std::nullopt},
                                           DirectoryRow{"Mad2LastEntry", 64, 3, 47, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the key slots ----

// Each reader family takes its own form; the forms before it are refused at
// LOAD KEYS, and the one that works is kept: the NDEF sectors' key is loaded
// once, and no load ever goes to non-volatile memory.
struct SlotRow {
    const char* name;
    KeySlots slots;
    std::vector<Bytes> opening;  // the commands up to the directory's first read
    std::uint8_t slot;
    std::uint8_t number;
};
void PrintTo(const SlotRow& row, std::ostream* os) { *os << row.name; }

class KeySlotFallback : public ::testing::TestWithParam<SlotRow> {};

TEST_P(KeySlotFallback, KeepsTheFirstFormThatAuthenticates) {
    const SlotRow& row = GetParam();
    ClassicCardRig rig(vtag::TagType::Classic1k, ClassicFormat::Nfc, row.slots);

    ASSERT_EQ(rig.session.writeNfcCard("example.com/slot").error, std::nullopt) << rig.console.text();

    EXPECT_EQ(rig.tag.ndefUri(), "https://example.com/slot");
    const std::vector<Bytes> opening(rig.pcsc.commands.begin(), rig.pcsc.commands.begin() + row.opening.size());
    EXPECT_EQ(opening, row.opening);
    std::vector<Bytes> loads;
    for (const Bytes& cmd : rig.pcsc.commands) {
        if (isLoad(cmd)) loads.push_back(cmd);
        EXPECT_FALSE(isLoad(cmd) && cmd[2] != 0x00) << "P1 other than volatile memory: " << hexSpaced(cmd);
    }
    EXPECT_EQ(loads.back(), load(row.slot, kNfcKeyBytes));
    EXPECT_EQ(std::count(loads.begin(), loads.end(), load(row.slot, kNfcKeyBytes)), 1);
    EXPECT_EQ(rig.tag.nonVolatileKeyLoads(), 0u);
    for (const Bytes& cmd : rig.pcsc.commands) {
        if (cmd.size() == 10 && cmd[1] == 0x86) {
            EXPECT_EQ(cmd[9], row.number) << hexSpaced(cmd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, KeySlotFallback,
    ::testing::Values(
        SlotRow{"IdentivUtrust", KeySlots::Utrust, {load(0x60, kMadKeyBytes), auth(0, 0x01), read(1)}, 0x60, 0x01},
        SlotRow{"AcsAcr1281uSessionKey",
                KeySlots::Acr1281u,
                {load(0x60, kMadKeyBytes), load(0x20, kMadKeyBytes), auth(0, 0x20), read(1)},
                0x20,
                0x20},
        SlotRow{"AcsAcr122uVolatileLocation",
                KeySlots::Acr122u,
                {load(0x60, kMadKeyBytes), load(0x20, kMadKeyBytes), load(0x00, kMadKeyBytes), auth(0, 0x00), read(1)},
                0x00,
                0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// Every reader family over a formatted card, a blank one (transport keys
// everywhere) and one whose first NDEF sector has a key of its own: the
// first LOAD KEYS the reader takes fixes the form for the card cycle, a
// GENERAL AUTHENTICATE refused after it ends the operation (the directory
// sector: no NFC format; an NDEF sector: its first block), and no other form
// is tried: the ACR1281U would keep a key loaded into 00h in its EEPROM.
enum class Keys { NfcFormat, Transport, OwnKeyInSector1 };
struct FamilyRow {
    const char* name;
    KeySlots slots;
    Keys keys;
    std::size_t form;  // the index in kKeySlotForms of the family's form
    std::optional<std::string> writeError;
    std::optional<std::string> readError;
};
void PrintTo(const FamilyRow& row, std::ostream* os) { *os << row.name; }

class KeySlotFamilies : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(KeySlotFamilies, StopAtTheFirstRefusedAuthenticationAfterAnAcceptedLoad) {
    const FamilyRow& row = GetParam();
    ClassicCardRig rig(vtag::TagType::Classic1k,
                       row.keys == Keys::Transport ? ClassicFormat::Blank : ClassicFormat::Nfc, row.slots);
    if (row.keys == Keys::OwnKeyInSector1) {
        vtag::Block t = rig.tag.block(7);
        std::fill_n(t.begin(), 6, 0x5A);
        rig.tag.setBlock(7, t);
    }

    // In each card cycle the forms before the family's are refused at LOAD
    // KEYS; from its form on, every load goes to its slot.
    auto expectLoadsInTheFamilysSlot = [&](const char* operation) {
        std::vector<std::uint8_t> slots;
        for (const Bytes& cmd : rig.pcsc.commands) {
            if (isLoad(cmd)) slots.push_back(cmd[3]);
        }
        ASSERT_GT(slots.size(), row.form) << operation;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(slots[i], kKeySlotForms[std::min(i, row.form)].loadSlot) << operation << ", load " << i;
        }
        rig.pcsc.commands.clear();
    };

    EXPECT_EQ(rig.session.writeNfcCard("example.com/family").error, row.writeError) << rig.console.text();
    expectLoadsInTheFamilysSlot("write");
    const TagRead tagRead = rig.session.readNfcCard();
    EXPECT_EQ(tagRead.result.error, row.readError) << rig.console.text();
    if (!row.readError) {
        EXPECT_EQ(tagRead.result.text, "https://example.com/family");
    }
    expectLoadsInTheFamilysSlot("read");
    EXPECT_EQ(rig.tag.nonVolatileKeyLoads(), 0u);
}

const std::string kNoFormat = "unsupported card: MIFARE Classic 1K without an NFC format";

INSTANTIATE_TEST_SUITE_P(
    Readers, KeySlotFamilies,
    ::testing::Values(FamilyRow{"UtrustNfcFormat", KeySlots::Utrust, Keys::NfcFormat, 0, std::nullopt, std::nullopt},
                      FamilyRow{"UtrustTransportKeys", KeySlots::Utrust, Keys::Transport, 0, kNoFormat, kNoFormat},
                      FamilyRow{"UtrustOwnKeyInSector1", KeySlots::Utrust, Keys::OwnKeyInSector1, 0,
                                "寫入失敗: block 4 answered 63 00", "read failed: block 4 answered 63 00"},
                      FamilyRow{"Acr1281uNfcFormat", KeySlots::Acr1281u, Keys::NfcFormat, 1, std::nullopt,
                                std::nullopt},
                      FamilyRow{"Acr1281uTransportKeys", KeySlots::Acr1281u, Keys::Transport, 1, kNoFormat, kNoFormat},
                      FamilyRow{"Acr1281uOwnKeyInSector1", KeySlots::Acr1281u, Keys::OwnKeyInSector1, 1,
                                "寫入失敗: block 4 answered 63 00", "read failed: block 4 answered 63 00"},
                      FamilyRow{"Acr122uNfcFormat", KeySlots::Acr122u, Keys::NfcFormat, 2, std::nullopt, std::nullopt},
                      FamilyRow{"Acr122uTransportKeys", KeySlots::Acr122u, Keys::Transport, 2, kNoFormat, kNoFormat},
                      FamilyRow{"Acr122uOwnKeyInSector1", KeySlots::Acr122u, Keys::OwnKeyInSector1, 2,
                                "寫入失敗: block 4 answered 63 00", "read failed: block 4 answered 63 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the write ----

// A message over two sectors: the directory, each touched sector's trailer
// (write access), block 4 with the TLV length empty, the blocks after it, their
// read-back, block 4 with the real length, its read-back, the closing command;
// each sector authenticated when it is entered, the key loaded only when it
// changes.
TEST(ClassicWrite, WritesInTheTearSafeOrderSectorBySector) {
    ClassicCardRig rig(vtag::TagType::Classic1k, ClassicFormat::Nfc, KeySlots::Utrust);
    const std::string text = "example.com/" + std::string(38, 'x');  // 50 bytes: TLV of 58, four blocks

    ASSERT_EQ(rig.session.writeNfcCard(text).error, std::nullopt) << rig.console.text();

    Bytes tlv = Bytes{0x03, 55, 0xD1, 0x01, 51, 0x55, 0x04} + bytesOf(text) + Bytes{0xFE};
    tlv.resize(64, 0x00);
    auto image = [&](std::size_t i) { return Bytes(tlv.begin() + 16 * i, tlv.begin() + 16 * i + 16); };
    Bytes empty = image(0);
    empty[1] = 0x00;
    const std::vector<Bytes> expected{load(0x60, kMadKeyBytes),
                                      auth(0, 0x01),
                                      read(1),
                                      read(2),
                                      read(3),
                                      load(0x60, kNfcKeyBytes),
                                      auth(4, 0x01),
                                      read(7),
                                      auth(8, 0x01),
                                      read(11),
                                      auth(4, 0x01),
                                      write(4, empty),
                                      write(5, image(1)),
                                      write(6, image(2)),
                                      auth(8, 0x01),
                                      write(8, image(3)),
                                      auth(4, 0x01),
                                      read(5),
                                      read(6),
                                      auth(8, 0x01),
                                      read(8),
                                      auth(4, 0x01),
                                      write(4, image(0)),
                                      read(4),
                                      kClosing};
    EXPECT_EQ(rig.pcsc.commands, expected);
    EXPECT_EQ(rig.tag.ndefUri(), "https://" + text);
    EXPECT_NE(rig.console.text().find("Card: MIFARE Classic 1K\n"), std::string::npos);
    EXPECT_NE(rig.console.text().find("\nTag data area: 720 bytes\n"), std::string::npos);
    EXPECT_TRUE(rig.console.text().ends_with("\n\tr-apdu: 90 00\nDone\n"));
}

// What each card holds decides the write; nothing is written on a refusal,
// and never a trailer or a directory block.
struct CardRow {
    const char* name;
    vtag::TagType type;
    ClassicFormat format;
    std::function<void(vtag::Tag&)> change;  // applied to the formatted card
    std::size_t textBytes;
    std::optional<std::string> error;
};
void PrintTo(const CardRow& row, std::ostream* os) { *os << row.name; }

class ClassicCards : public ::testing::TestWithParam<CardRow> {};

// Sets a trailer's access bits and General Purpose Byte.
std::function<void(vtag::Tag&)> trailerBytes(std::size_t block, std::array<std::uint8_t, 4> bytes) {
    return [block, bytes](vtag::Tag& tag) {
        vtag::Block t = tag.block(block);
        std::copy(bytes.begin(), bytes.end(), t.begin() + 6);
        tag.setBlock(block, t);
    };
}

TEST_P(ClassicCards, AreWrittenOrRefusedUntouched) {
    const CardRow& row = GetParam();
    ClassicCardRig rig(row.type, row.format);
    if (row.change) row.change(rig.tag);
    const Bytes before = rig.tag.memory();
    const std::string text = std::string(row.textBytes, 'a');

    const Result result = rig.session.writeNfcCard(text);

    EXPECT_EQ(result.error, row.error) << rig.console.text();
    const Bytes after = rig.tag.memory();
    if (row.error) {
        EXPECT_EQ(after, before);
        EXPECT_TRUE(rig.writes().empty());
        return;
    }
    // The NDEF sectors: the TLV, the terminator only where room is left
    // after it, then what the card held (zeros).
    const Bytes message = uriMessage(text);
    Bytes tlv{0x03};
    if (message.size() < 0xFF) {
        tlv.push_back(static_cast<std::uint8_t>(message.size()));
    } else {
        tlv.insert(tlv.end(), {0xFF, static_cast<std::uint8_t>(message.size() >> 8),
                               static_cast<std::uint8_t>(message.size() & 0xFF)});
    }
    tlv = tlv + message;
    Bytes area = rig.tag.dataArea();
    if (tlv.size() < area.size()) tlv.push_back(0xFE);
    tlv.resize(area.size(), 0x00);
    EXPECT_EQ(hexSpaced(area), hexSpaced(tlv));
    EXPECT_EQ(rig.tag.ndefUri(), "https://" + text);
    EXPECT_EQ(rig.readDirectly().result.text, "https://" + text);
    for (const Bytes& cmd : rig.writes()) {
        const std::uint8_t block = cmd[3];
        const bool trailer = block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15;
        EXPECT_FALSE(trailer || block < 3 || (block >= 64 && block <= 66)) << "block " << int{block};
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClassicCards,
    ::testing::Values(
        CardRow{"Formatted1K", vtag::TagType::Classic1k, ClassicFormat::Nfc, nullptr, 20, std::nullopt},
        CardRow{"Formatted4K", vtag::TagType::Classic4k, ClassicFormat::Nfc, nullptr, 20, std::nullopt},
        // 707 bytes: a long record (payload over 255) in a TLV of 719, and the
        // terminator in the last byte of a 1K card's NDEF sectors; 708 bytes: a
        // TLV of 720 that fills them, without the terminator; one more is
        // refused, counted without it.
        CardRow{"TerminatorInTheLastByte", vtag::TagType::Classic1k, ClassicFormat::Nfc, nullptr, 707, std::nullopt},
        CardRow{"Exactly1K", vtag::TagType::Classic1k, ClassicFormat::Nfc, nullptr, 708, std::nullopt},
        CardRow{"OverThe1K", vtag::TagType::Classic1k, ClassicFormat::Nfc, nullptr, 709,
                "data too long for this tag: 721 bytes, the tag holds 720"},
        // 1500 bytes: past sector 15 into MAD2's sectors 17 and on.
        CardRow{"IntoMad2Sectors", vtag::TagType::Classic4k, ClassicFormat::Nfc, nullptr, 1500, std::nullopt},
        CardRow{"Blank1K", vtag::TagType::Classic1k, ClassicFormat::Blank, nullptr, 3,
                "unsupported card: MIFARE Classic 1K without an NFC format"},
        CardRow{"Blank4K", vtag::TagType::Classic4k, ClassicFormat::Blank, nullptr, 3,
                "unsupported card: MIFARE Classic 4K without an NFC format"},
        CardRow{"Mad1CrcBroken", vtag::TagType::Classic1k, ClassicFormat::Nfc,
                [](vtag::Tag& tag) {
                    vtag::Block b = tag.block(2);
                    b[15] ^= 0x01;
                    tag.setBlock(2, b);
                },
                3, "unsupported card: MIFARE Classic 1K without an NFC format"},
        CardRow{"NoDirectoryFlag", vtag::TagType::Classic1k, ClassicFormat::Nfc,
                trailerBytes(3, {0x78, 0x77, 0x88, 0x41}), 3,
                "unsupported card: MIFARE Classic 1K without an NFC format"},
        CardRow{"ReadOnly", vtag::TagType::Classic1k, ClassicFormat::ReadOnly, nullptr, 3, "tag is read-only"},
        CardRow{"GpbWriteAccessNone", vtag::TagType::Classic1k, ClassicFormat::Nfc,
                trailerBytes(7, {0x7F, 0x07, 0x88, 0x43}), 3, "tag is read-only"},
        CardRow{"AccessBitsReadOnly", vtag::TagType::Classic1k, ClassicFormat::Nfc,
                trailerBytes(7, {0x07, 0x8F, 0x0F, 0x40}), 3, "tag is read-only"},
        // Sector 2 under a key of its own: its authentication is refused before
        // anything is written.
        CardRow{"SecondSectorOtherKey", vtag::TagType::Classic1k, ClassicFormat::Nfc,
                [](vtag::Tag& tag) {
                    vtag::Block t = tag.block(11);
                    std::fill_n(t.begin(), 6, 0xFF);
                    tag.setBlock(11, t);
                },
                60, "寫入失敗: block 8 answered 63 00"},
        // The message reaches sector 2, whose trailer forbids the write.
        CardRow{"SecondSectorReadOnly", vtag::TagType::Classic1k, ClassicFormat::Nfc,
                trailerBytes(11, {0x7F, 0x07, 0x88, 0x43}), 60, "tag is read-only"}),
    [](const auto& info) { return std::string(info.param.name); });

// A block the card acknowledges but does not keep: the read-back finds it,
// and block 4 is left announcing an empty message.
TEST(ClassicWrite, BlockNotKeptFailsWithItsBytesAndLeavesAnEmptyMessage) {
    ClassicCardRig rig;
    rig.tag.setHook([](std::span<const std::uint8_t> cmd) -> std::optional<vtag::Bytes> {
        if (cmd.size() == 21 && cmd[1] == 0xD6 && cmd[3] == 5) return vtag::Bytes{0x90, 0x00};
        return std::nullopt;
    });

    const Result result = rig.session.writeNfcCard("example.com/" + std::string(20, 'k'));

    EXPECT_EQ(result.error, "寫入失敗: block 5 reads back 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(rig.tag.block(4)[1], 0x00);
    EXPECT_EQ(rig.tag.uriRecord(), std::nullopt);
}

// The closing reader command comes after the write was read back: a failed
// exchange cannot undo what the card holds, so the write still succeeds.
TEST(ClassicWrite, ClosingCommandFailingAfterTheReadBackStillSucceeds) {
    ClassicCardRig rig;
    rig.pcsc.respond = [&rig](const Bytes& cmd) {
        if (cmd == kClosing) return failure(kRemovedCard);
        return answer(*rig.tag.transmit(cmd));
    };

    const Result result = rig.session.writeNfcCard("example.com/closing");

    EXPECT_EQ(result.error, std::nullopt) << rig.console.text();
    EXPECT_EQ(rig.pcsc.commands.back(), kClosing);
    EXPECT_EQ(rig.tag.ndefUri(), "https://example.com/closing");
    // The read-back's last answer, then the empty line, the closing command's
    // failure in place of its answer, and "Done".
    EXPECT_TRUE(
        rig.console.text().ends_with(" 90 00\n\nClosing command: scard: error(80100069): Card was removed.\nDone\n"))
        << rig.console.text();
}

// ---- the tag read ----

TEST(ClassicRead, ReadsTheMessageAndOnlyAsFarAsItReaches) {
    ClassicCardRig rig(vtag::TagType::Classic4k);
    ASSERT_EQ(rig.session.writeNfcCard("example.com/read").error, std::nullopt);
    rig.pcsc.commands.clear();

    const TagRead tagRead = rig.session.readNfcCard();

    EXPECT_EQ(tagRead.result.error, std::nullopt) << rig.console.text();
    EXPECT_EQ(tagRead.result.text, "https://example.com/read");
    // The directories (blocks 1 to 3, sector 16's 64 to 66), sector 1's
    // trailer (its General Purpose Byte), then block 4 and 5.
    std::vector<Bytes> reads;
    for (const Bytes& cmd : rig.pcsc.commands) {
        if (cmd.size() == 5 && cmd[1] == 0xB0) reads.push_back(cmd);
    }
    EXPECT_EQ(reads,
              (std::vector<Bytes>{read(1), read(2), read(3), read(64), read(65), read(66), read(7), read(4), read(5)}));
    EXPECT_TRUE(rig.writes().empty());
}

TEST(ClassicRead, SectorUnderAnotherKeyFailsWithItsBlock) {
    ClassicCardRig rig;
    vtag::Block t = rig.tag.block(7);
    std::fill_n(t.begin(), 6, 0xFF);
    rig.tag.setBlock(7, t);
    EXPECT_EQ(rig.session.readNfcCard().result.error, "read failed: block 4 answered 63 00");
}

TEST(ClassicRead, BlankCardIsUnsupported) {
    ClassicCardRig rig(vtag::TagType::Classic1k, ClassicFormat::Blank);
    EXPECT_EQ(rig.session.readNfcCard().result.error, "unsupported card: MIFARE Classic 1K without an NFC format");
}

// ---- the NDEF sectors' General Purpose Byte ----

// NXP AN1304 / AN1305, the NFC Sector's GPB (trailer byte 9): the mapping's
// major version in bits 7-6 (01), its minor in bits 5-4, read access in bits
// 3-2 and write access in bits 1-0 (00 granted). A card that holds a message
// over two sectors gets another GPB in one of them: the write is refused
// untouched, the read stops at that sector's trailer.
struct GpbRow {
    const char* name;
    std::uint8_t sector;
    std::uint8_t gpb;
    std::optional<std::string> writeError;
    std::optional<std::string> readError;
};
void PrintTo(const GpbRow& row, std::ostream* os) { *os << row.name; }

class GeneralPurposeByte : public ::testing::TestWithParam<GpbRow> {};

TEST_P(GeneralPurposeByte, DecidesTheReadAndTheWrite) {
    const GpbRow& row = GetParam();
    ClassicCardRig rig;
    const std::string text = "example.com/" + std::string(48, 'g');  // TLV of 68: sectors 1 and 2
    ASSERT_EQ(rig.session.writeNfcCard(text).error, std::nullopt) << rig.console.text();
    const std::uint8_t trailer = static_cast<std::uint8_t>(row.sector * 4 + 3);
    vtag::Block t = rig.tag.block(trailer);
    t[9] = row.gpb;
    rig.tag.setBlock(trailer, t);
    const Bytes before = rig.tag.memory();
    rig.pcsc.commands.clear();

    const std::string other = "example.com/" + std::string(48, 'h');
    EXPECT_EQ(rig.session.writeNfcCard(other).error, row.writeError) << rig.console.text();
    if (row.writeError) {
        EXPECT_EQ(rig.tag.memory(), before);
        EXPECT_TRUE(rig.writes().empty());
    }
    rig.pcsc.commands.clear();
    const TagRead tagRead = rig.session.readNfcCard();
    EXPECT_EQ(tagRead.result.error, row.readError) << rig.console.text();
    if (row.readError) {
        // Nothing of the refused sector is read but its trailer.
        const std::uint8_t first = static_cast<std::uint8_t>(row.sector * 4);
        for (std::uint8_t block = first; block < trailer; ++block) {
            EXPECT_EQ(std::count(rig.pcsc.commands.begin(), rig.pcsc.commands.end(), read(block)), 0) << int{block};
        }
    } else {
        EXPECT_EQ(tagRead.result.text, "https://" + (row.writeError ? text : other));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GeneralPurposeByte,
    ::testing::Values(
        GpbRow{"Version1_0", 1, 0x40, std::nullopt, std::nullopt},
        // A later minor version of the mapping keeps its layout.
        GpbRow{"Version1_3", 1, 0x70, std::nullopt, std::nullopt},
        GpbRow{"Version2_0", 1, 0x80, "unsupported NDEF mapping version 2.0", "unsupported NDEF mapping version 2.0"},
        GpbRow{"Version0_1", 1, 0x10, "unsupported NDEF mapping version 0.1", "unsupported NDEF mapping version 0.1"},
        GpbRow{"Version2_0InTheSecondSector", 2, 0x80, "unsupported NDEF mapping version 2.0",
               "unsupported NDEF mapping version 2.0"},
        GpbRow{"ReadAccess01", 1, 0x44, "tag is read-only", "read failed: block 4 is not readable"},
        GpbRow{"ReadAccess10", 1, 0x48, "tag is read-only", "read failed: block 4 is not readable"},
        GpbRow{"ReadAccess11", 1, 0x4C, "tag is read-only", "read failed: block 4 is not readable"},
        GpbRow{"ReadAccess11InTheSecondSector", 2, 0x4C, "tag is read-only", "read failed: block 8 is not readable"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TLVs before the message ----

// The MIFARE Classic mapping (NXP AN1304) has no Lock or Memory Control TLV:
// 01 and 02 are passed over by their length like any other TLV, and set no
// bytes apart. The values below would set apart data area bytes 10 to 13
// (page 1, byte 10, 16-byte pages) on a Type 2 tag: in the middle of the
// message that follows them here.
struct ControlRow {
    const char* name;
    Bytes tlv;
};
void PrintTo(const ControlRow& row, std::ostream* os) { *os << row.name; }

class ControlTlvs : public ::testing::TestWithParam<ControlRow> {};

TEST_P(ControlTlvs, ArePassedOverByTheirLength) {
    ClassicCardRig rig;
    const std::string rest = "example.com/tlv";
    const Bytes record = Bytes{0xD1, 0x01, static_cast<std::uint8_t>(rest.size() + 1), 0x55, 0x04} + bytesOf(rest);
    Bytes area = GetParam().tlv + Bytes{0x03, static_cast<std::uint8_t>(record.size())} + record + Bytes{0xFE};
    area.resize(48, 0x00);
    for (std::size_t b = 0; b < 3; ++b) {
        vtag::Block block;
        std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(16 * b), 16, block.begin());
        rig.tag.setBlock(4 + b, block);
    }

    const TagRead tagRead = rig.session.readNfcCard();

    EXPECT_EQ(tagRead.result.error, std::nullopt) << rig.console.text();
    EXPECT_EQ(tagRead.result.text, "https://" + rest);
}

INSTANTIATE_TEST_SUITE_P(Rows, ControlTlvs,
                         ::testing::Values(ControlRow{"LockControl", {0x01, 0x03, 0x1A, 0x20, 0x04}},
                                           ControlRow{"MemoryControl", {0x02, 0x03, 0x1A, 0x04, 0x04}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc::test
