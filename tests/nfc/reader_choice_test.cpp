// The reader a card operation uses: the first listed, or the first whose name
// contains the configured part, ignoring case; the errors when there is none.
#include "fake_pcsc.hpp"
#include "nfc/card_session.hpp"
#include "nfc/pcsc/reader_choice.hpp"

#include <gtest/gtest.h>

namespace nfc::test {
namespace {

using Strings = std::vector<std::string>;

const Strings kDualReader{"Gemalto PC Twin Reader 00 00", "ACS ACR1252 1S CL Reader PICC 01 00",
                          "ACS ACR1252 1S CL Reader SAM 01 01"};

struct ChoiceRow {
    const char* name;
    Strings readers;
    std::string pattern;
    std::string reader;  // the one chosen
    std::string error;   // instead, when not empty
};
void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.name; }

class ReaderChoiceTable : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(ReaderChoiceTable, ChoosesTheFirstMatchOrSaysWhy) {
    const ChoiceRow& row = GetParam();
    ReaderChoice choice = chooseReader(row.readers, row.pattern);
    if (row.error.empty()) {
        EXPECT_EQ(choice.error, std::nullopt);
        EXPECT_EQ(choice.reader, row.reader);
    } else {
        ASSERT_NE(choice.error, std::nullopt) << choice.reader;
        EXPECT_EQ(choice.error->text, row.error);
        EXPECT_EQ(choice.error->kind, ErrorKind::NoReader);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderChoiceTable,
    ::testing::Values(
        ChoiceRow{"UnsetTakesTheFirst", kDualReader, "", kDualReader[0], ""},
        ChoiceRow{"PartOfTheName", kDualReader, "PICC", kDualReader[1], ""},
        ChoiceRow{"CaseIgnored", kDualReader, "acr1252 1s cl reader sam", kDualReader[2], ""},
        ChoiceRow{"FirstOfSeveralMatches", kDualReader, "acs", kDualReader[1], ""},
        ChoiceRow{"WholeName", kDualReader, "Gemalto PC Twin Reader 00 00", kDualReader[0], ""},
        ChoiceRow{"SlotNumber", {"Virtual PCD 00 00", "Virtual PCD 00 01"}, "00 01", "Virtual PCD 00 01", ""},
        ChoiceRow{"SpacesCount", {"Virtual PCD 00 00"}, " pcd ", "Virtual PCD 00 00", ""},
        ChoiceRow{"NoneMatches", kDualReader, "Omnikey", "", "No NFC reader matches \"Omnikey\""},
        ChoiceRow{"LongerThanEveryName", {"A"}, "AB", "", "No NFC reader matches \"AB\""},
        ChoiceRow{"ValueShownAsSet", kDualReader, "讀卡機 \"x\"", "", "No NFC reader matches \"讀卡機 \"x\"\""},
        // A SAM slot, "SAM" as a whole word in capitals, is passed over unless named.
        ChoiceRow{"SamSlotListedFirstIsPassedOver",
                  {"ACS ACR1252 Dual Reader [ACR1252 Dual Reader SAM] 00 00",
                   "ACS ACR1252 Dual Reader [ACR1252 Dual Reader PICC] 00 01"},
                  "",
                  "ACS ACR1252 Dual Reader [ACR1252 Dual Reader PICC] 00 01",
                  ""},
        ChoiceRow{"SamBetweenDigits", {"Reader SAM 0", "Reader 1SAM2", "Reader PICC 0"}, "", "Reader PICC 0", ""},
        ChoiceRow{"SamAtTheEnds", {"SAM", "Reader SAM", "Reader PICC"}, "", "Reader PICC", ""},
        ChoiceRow{"SamsungIsNoSamSlot", {"SAMSUNG NFC 00 00", "Reader PICC"}, "", "SAMSUNG NFC 00 00", ""},
        ChoiceRow{"LowerCaseIsNoSamSlot", {"Reader sam 00 00", "Reader PICC"}, "", "Reader sam 00 00", ""},
        ChoiceRow{"OnlySamSlotsTakeTheFirst", {"A SAM 00 00", "B SAM 00 01"}, "", "A SAM 00 00", ""},
        ChoiceRow{"OneReaderThatIsASamSlot", {"A SAM 00 00"}, "", "A SAM 00 00", ""},
        ChoiceRow{"PatternMayNameASamSlot", {"A SAM 00 00", "B PICC 00 01"}, "sam", "A SAM 00 00", ""},
        ChoiceRow{"EmptyListUnset", {}, "", "", "No NFC reader found"},
        ChoiceRow{"EmptyListSet", {}, "acs", "", "No NFC reader found"}),
    [](const ::testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

// The card cycle with a reader pattern: the listing as always, then the
// chosen reader in the connect line and the connect.
TEST(ReaderChoice, EveryOperationConnectsToTheChosenReader) {
    FakePcsc pcsc;
    Console console;
    pcsc.readerNames = {"Reader A", "Reader B"};
    pcsc.cardStatus.reader = "Reader B";
    CardSession session(pcsc, console.sink(), "reader b");
    EXPECT_EQ(session.readerPattern(), "reader b");

    EXPECT_EQ(session.getNfcId().error, std::nullopt);
    EXPECT_EQ(session.writeNfcCard("abc").error, std::nullopt);
    session.readNfcCard();

    EXPECT_EQ(pcsc.callsStartingWith("connect"),
              (Strings{"connect 1 Reader B", "connect 2 Reader B", "connect 3 Reader B"}));
    EXPECT_TRUE(
        console.text().starts_with("Found 2 readers:\n[0] Reader A\n[1] Reader B\n"
                                   "Connecting to card in  Reader B\nCard status:\n\treader: Reader B\n"))
        << console.text();
}

TEST(ReaderChoice, NoMatchEndsTheCycleBeforeAnyConnect) {
    FakePcsc pcsc;
    Console console;
    pcsc.readerNames = {"Reader A", "Reader B"};
    CardSession session(pcsc, console.sink(), "Omnikey");

    Result uid = session.getNfcId();
    Result write = session.writeNfcCard("abc");
    TagRead read = session.readNfcCard();

    const Error expected{ErrorKind::NoReader, "No NFC reader matches \"Omnikey\""};
    EXPECT_EQ(uid.error, expected);
    EXPECT_EQ(write.error, expected);
    EXPECT_EQ(read.result.error, expected);
    EXPECT_EQ(pcsc.callsStartingWith("connect"), Strings{});
    EXPECT_EQ(console.text(),
              "Found 2 readers:\n[0] Reader A\n[1] Reader B\n"
              "Found 2 readers:\n[0] Reader A\n[1] Reader B\n"
              "Found 2 readers:\n[0] Reader A\n[1] Reader B\n");
}

// With a pattern set, an empty or unavailable list keeps the texts it has
// without one.
TEST(ReaderChoice, UnavailableOrEmptyListKeepsItsTexts) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink(), "Omnikey");

    pcsc.listRc = kNoReaders;
    EXPECT_EQ(session.getNfcId().error, (Error{ErrorKind::NoReader, "讀卡機未連接", kNoReaders}));
    pcsc.listRc = SCARD_S_SUCCESS;
    pcsc.readerNames.clear();
    EXPECT_EQ(session.getNfcId().error, (Error{ErrorKind::NoReader, "No NFC reader found"}));
    EXPECT_EQ(console.text(), "Found 0 readers:\n");
}

}  // namespace
}  // namespace nfc::test
