// The card named from its ATR, and what the write and the tag read do with
// each kind: Type 2 cards as ever, a storage card of an unknown name only when
// page 3 reads as a container, a MIFARE Classic card only with the NFC
// Forum's format, an ISO 14443-4 card as a Type 4 tag when it has the NDEF
// application, every other card refused before any command.
#include "fake_pcsc.hpp"
#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"

#include <gtest/gtest.h>

namespace nfc::test {
namespace {

// A storage card's ATR with the card name NN NN (standard 03: ISO 14443 A part 3).
Bytes storageAtr(std::uint8_t high, std::uint8_t low) {
    Bytes atr = kUltralightAtr;
    atr[13] = high;
    atr[14] = low;
    return atr;
}

struct AtrRow {
    const char* name;
    Bytes atr;
    std::string cardName;
    CardKind::Handling handling;
};
void PrintTo(const AtrRow& row, std::ostream* os) { *os << row.name; }

class AtrNames : public ::testing::TestWithParam<AtrRow> {};

TEST_P(AtrNames, NameTheCard) {
    const CardKind kind = cardKindFromAtr(GetParam().atr);
    EXPECT_EQ(kind.name, GetParam().cardName);
    EXPECT_EQ(kind.handling, GetParam().handling);
}

using H = CardKind::Handling;

INSTANTIATE_TEST_SUITE_P(
    Rows, AtrNames,
    ::testing::Values(AtrRow{"Ultralight", kUltralightAtr, "MIFARE Ultralight family", H::Type2},
                      AtrRow{"UltralightC", storageAtr(0x00, 0x3A), "MIFARE Ultralight C", H::Type2},
                      AtrRow{"Classic1K", storageAtr(0x00, 0x01), "MIFARE Classic 1K", H::Classic},
                      AtrRow{"Classic4K", storageAtr(0x00, 0x02), "MIFARE Classic 4K", H::Classic},
                      AtrRow{"Mini", storageAtr(0x00, 0x26), "MIFARE Mini", H::Unsupported},
                      AtrRow{"Plus2K", storageAtr(0x00, 0x36), "MIFARE Plus 2K", H::Classic},
                      AtrRow{"Plus4K", storageAtr(0x00, 0x37), "MIFARE Plus 4K", H::Classic},
                      AtrRow{"UnknownName", storageAtr(0xF0, 0x04), "card name F0 04", H::Probe},
                      AtrRow{"Iso14443Part4", {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}, "ISO 14443-4 card", H::Type4},
                      AtrRow{"ShortAtr", {0x3B, 0x8F, 0x80, 0x01}, "ISO 14443-4 card", H::Type4},
                      AtrRow{"Empty", {}, "ISO 14443-4 card", H::Type4},
                      AtrRow{"RidWithoutTheName", Bytes(kUltralightAtr.begin(), kUltralightAtr.begin() + 14),
                             "ISO 14443-4 card", H::Type4}),
    [](const auto& info) { return std::string(info.param.name); });

struct CardRow {
    const char* name;
    Bytes atr;
    bool containerReads;   // page 3 holds E1 10 12 00 (else zeros)
    std::string error;     // none: written and read as a Type 2 tag
    std::size_t commands;  // sent after the ATR by the write
};
void PrintTo(const CardRow& row, std::ostream* os) { *os << row.name; }

class CardKinds : public ::testing::TestWithParam<CardRow> {};

TEST_P(CardKinds, DecideWhatIsSentAfterTheAtr) {
    const CardRow& row = GetParam();
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        FakePcsc pcsc;
        pcsc.cardStatus.atr = row.atr;
        if (!row.containerReads) std::fill_n(pcsc.memory.begin() + 12, 4, 0x00);
        const Bytes before = pcsc.memory;
        Console console;
        CardSession session(pcsc, console.sink());

        const Result result = write ? session.writeNfcCard("abc") : session.readNfcCard().result;

        const std::string kind = cardKindFromAtr(row.atr).name;
        // The card's line follows the status block.
        EXPECT_NE(console.text().find("\nCard: " + kind + "\n"), std::string::npos) << console.text();
        if (row.error.empty()) {
            EXPECT_EQ(result.error, std::nullopt) << console.text();
        } else {
            EXPECT_EQ(result.error, row.error);
            EXPECT_EQ(pcsc.memory, before) << "nothing written";
            if (write) {
                EXPECT_EQ(pcsc.commands.size(), row.commands);
            }
            EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
        }
    }
    // The UID route is the same for every card.
    FakePcsc pcsc;
    pcsc.cardStatus.atr = row.atr;
    Console console;
    CardSession session(pcsc, console.sink());
    EXPECT_EQ(session.getNfcId().error, std::nullopt);
    EXPECT_EQ(console.text().find("Card: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CardKinds,
    ::testing::Values(
        CardRow{"UltralightFamily", kUltralightAtr, true, "", 0},
        // Page 3 00 00 00 00, as the chips leave the factory: no page but page 3
        // is read or written.
        CardRow{"UltralightWithoutContainer", kUltralightAtr, false,
                "unsupported card: MIFARE Ultralight family without an NFC format", 1},
        CardRow{"UltralightCWithoutContainer", storageAtr(0x00, 0x3A), false,
                "unsupported card: MIFARE Ultralight C without an NFC format", 1},
        CardRow{"UnknownNameWithAContainer", storageAtr(0xF0, 0x04), true, "", 0},
        CardRow{"UnknownNameWithoutAContainer", storageAtr(0xF0, 0x04), false, "unsupported card: card name F0 04", 1},
        // The fake answers every command 90 00: the directory key is taken, and
        // sector 0's blocks 1 to 3 (the fake's pages) name no directory.
        CardRow{"Classic1K", storageAtr(0x00, 0x01), true, "unsupported card: MIFARE Classic 1K without an NFC format",
                5},
        CardRow{"Plus4K", storageAtr(0x00, 0x37), true, "unsupported card: MIFARE Plus 4K without an NFC format", 5},
        CardRow{"Mini", storageAtr(0x00, 0x26), true, "unsupported card: MIFARE Mini", 0},
        // The SELECTs of the NDEF application of mapping 2 and then of mapping
        // 1 alone (the fake storage card answers them 6A 82).
        CardRow{"Iso14443Part4WithoutNdefApplication",
                {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80},
                true,
                "unsupported card: ISO 14443-4 card without an NDEF application",
                2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc::test
