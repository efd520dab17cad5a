// The reader and card cycle shared by both card operations: console lines,
// failure rows, the session state between operations.
#include "fake_pcsc.hpp"
#include "nfc/card_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace nfc::test {
namespace {

using Strings = std::vector<std::string>;

class CardCycle : public ::testing::Test {
protected:
    FakePcsc pcsc;
    Console console;
    CardSession session{pcsc, console.sink()};
};

TEST_F(CardCycle, PrintsReadersConnectLineAndStatusBlockAndUsesOnlyTheFirstReader) {
    pcsc.readerNames = {"ACS ACR122U 00 00", "Other Reader 01 00"};
    pcsc.cardStatus = {"ACS ACR122U 00 00", 0x34, SCARD_PROTOCOL_T1, {0x3B, 0x8F, 0x80, 0x01}};

    Result result = session.getNfcId();

    ASSERT_EQ(result.error, std::nullopt);
    EXPECT_EQ(console.text(),
              "Found 2 readers:\n"
              "[0] ACS ACR122U 00 00\n"
              "[1] Other Reader 01 00\n"
              "Connecting to card in  ACS ACR122U 00 00\n"
              "Card status:\n"
              "\treader: ACS ACR122U 00 00\n"
              "\tstate: 34\n"
              "\tactive protocol: 2\n"
              "\tatr: 3b 8f 80 01\n");
    EXPECT_EQ(pcsc.callsStartingWith("connect"), Strings{"connect 1 ACS ACR122U 00 00"});
    for (const auto& line : console.lines) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one whole line per write: " << line;
    }
}

TEST_F(CardCycle, StatusBlockPrintsZeroStateAndAnEmptyAtr) {
    pcsc.cardStatus = {"Reader A", 0, SCARD_PROTOCOL_T0, {}};

    session.getNfcId();

    EXPECT_TRUE(console.text().ends_with("\tstate: 0\n\tactive protocol: 1\n\tatr: \n")) << console.text();
}

// One row per way the cycle can end early. The calls column is the whole
// conversation with the service: a disconnect (with a reset) appears exactly
// when the connect succeeded.
struct FailureRow {
    const char* name;
    std::function<void(FakePcsc&)> script;
    bool write;  // run WriteNfcCard instead of GetNfcId
    std::string error;
    std::string console;
    Strings calls;
};
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

const std::string kFound = "Found 1 readers:\n[0] Reader A\n";
const std::string kConnecting = "Connecting to card in  Reader A\n";

class CardCycleFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(CardCycleFailure, EndsWithItsErrorAndDisconnectsOnlyAfterAConnect) {
    const FailureRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    row.script(pcsc);

    Result result = row.write ? session.writeNfcCard("abc") : session.getNfcId();

    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(console.text(), row.console);
    EXPECT_EQ(pcsc.calls, row.calls);
}

INSTANTIATE_TEST_SUITE_P(Rows, CardCycleFailure,
                         ::testing::Values(FailureRow{"ContextEstablishment",
                                                      [](FakePcsc& p) { p.establishRc = kNoService; },
                                                      false,
                                                      "scard: error(8010001d): Service not available.",
                                                      "",
                                                      {"establish"}},
                                           FailureRow{"ReaderListing",
                                                      [](FakePcsc& p) { p.listRc = kNoReaders; },
                                                      false,
                                                      "讀卡機未連接",
                                                      "",
                                                      {"establish", "list 1"}},
                                           FailureRow{"EmptyReaderList",
                                                      [](FakePcsc& p) { p.readerNames.clear(); },
                                                      true,
                                                      "No NFC reader found",
                                                      "Found 0 readers:\n",
                                                      {"establish", "list 1"}},
                                           FailureRow{"ConnectForTheIdentifier",
                                                      [](FakePcsc& p) { p.connectRc = kNoSmartcard; },
                                                      false,
                                                      "請將卡片放置讀卡機上",
                                                      kFound + kConnecting,
                                                      {"establish", "list 1", "connect 1 Reader A"}},
                                           FailureRow{"ConnectForTheWrite",
                                                      [](FakePcsc& p) { p.connectRc = kNoSmartcard; },
                                                      true,
                                                      "scard: error(8010000c): No smart card inserted.",
                                                      kFound + kConnecting,
                                                      {"establish", "list 1", "connect 1 Reader A"}},
                                           FailureRow{"StatusQuery",
                                                      [](FakePcsc& p) { p.statusRc = kRemovedCard; },
                                                      true,
                                                      "scard: error(80100069): Card was removed.",
                                                      kFound + kConnecting + "Card status:\n",
                                                      {"establish", "list 1", "connect 1 Reader A", "status 101",
                                                       "disconnect 101 reset"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardCycle, ReleasesEachReplacedContextAfterItsOperation) {
    session.getNfcId();
    session.releaseReplaced();  // nothing replaced yet
    EXPECT_EQ(pcsc.callsStartingWith("release"), Strings{});

    // The operation that replaces context 1 has disconnected before 1 goes.
    session.getNfcId();
    EXPECT_EQ(pcsc.callsStartingWith("release"), Strings{});
    session.releaseReplaced();
    EXPECT_EQ(pcsc.calls.back(), "release 1");

    session.writeNfcCard("abc");
    session.releaseReplaced();
    EXPECT_EQ(pcsc.callsStartingWith("release"), (Strings{"release 1", "release 2"}));
    EXPECT_EQ(pcsc.callsStartingWith("list"), (Strings{"list 1", "list 2", "list 3"}));
    EXPECT_EQ(session.currentContext(), SCARDCONTEXT{3});
}

TEST_F(CardCycle, AReplacedContextNotReleasedGoesWhenTheNextOperationReplacesItsOwn) {
    session.getNfcId();
    session.getNfcId();
    session.getNfcId();  // replaces 2; 1 had waited for its release

    EXPECT_EQ(pcsc.callsStartingWith("release"), Strings{"release 1"});
    EXPECT_LT(std::find(pcsc.calls.begin(), pcsc.calls.end(), "release 1"),
              std::find(pcsc.calls.begin(), pcsc.calls.end(), "list 3"));
    session.releaseReplaced();
    EXPECT_EQ(pcsc.callsStartingWith("release"), (Strings{"release 1", "release 2"}));
}

TEST_F(CardCycle, FailedEstablishmentDropsTheContextButKeepsTheReaders) {
    pcsc.readerNames = {"Reader A", "Reader B"};
    session.getNfcId();
    pcsc.establishRc = kNoService;

    session.getNfcId();
    session.releaseReplaced();

    EXPECT_EQ(session.currentContext(), std::nullopt);
    EXPECT_EQ(session.currentReaders(), (Strings{"Reader A", "Reader B"}));
    EXPECT_EQ(pcsc.callsStartingWith("release"), Strings{"release 1"});

    // Nothing is held now, so the next establishment releases nothing.
    pcsc.establishRc = SCARD_S_SUCCESS;
    session.getNfcId();
    session.releaseReplaced();
    EXPECT_EQ(session.currentContext(), SCARDCONTEXT{2});
    EXPECT_EQ(pcsc.callsStartingWith("release"), Strings{"release 1"});
}

TEST_F(CardCycle, FailedListingKeepsTheNewContextAndEmptiesTheReaders) {
    session.getNfcId();
    pcsc.listRc = kNoReaders;

    session.getNfcId();

    EXPECT_EQ(session.currentContext(), SCARDCONTEXT{2});
    EXPECT_TRUE(session.currentReaders().empty());
}

}  // namespace
}  // namespace nfc::test

namespace nfc::test {
namespace {

// Another program holding the card: the connect is tried again every 100 ms
// for up to 1 s, then fails as any connect does.
struct SharingRow {
    const char* name;
    int violations;  // connects answered SCARD_E_SHARING_VIOLATION before the rest
    bool write;
    std::optional<std::string> error;
    std::size_t connects;
};
void PrintTo(const SharingRow& row, std::ostream* os) { *os << row.name; }

class SharingViolation : public ::testing::TestWithParam<SharingRow> {};

TEST_P(SharingViolation, IsRetriedEveryTenthOfASecondForASecond) {
    const SharingRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    std::vector<std::chrono::milliseconds> pauses;
    session.setPause([&](std::chrono::milliseconds time) { pauses.push_back(time); });
    pcsc.connectRcs.assign(row.violations, kSharingViolation);

    Result result = row.write ? session.writeNfcCard("abc") : session.getNfcId();

    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(pcsc.callsStartingWith("connect").size(), row.connects);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(row.connects - 1, std::chrono::milliseconds(100)));
    EXPECT_EQ(console.text().find("Connecting to card in  Reader A\n"),
              console.text().rfind("Connecting to card in  Reader A\n"))
        << "one connect line";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharingViolation,
    ::testing::Values(SharingRow{"FreedAfterThreeTries", 3, false, std::nullopt, 4},
                      SharingRow{"FreedAtTheLastTry", 10, true, std::nullopt, 11},
                      SharingRow{"HeldTooLongForTheIdentifier", 11, false, "請將卡片放置讀卡機上", 11},
                      SharingRow{"HeldTooLongForTheWrite", 11, true, "scard: error(8010000b): Sharing violation.", 11}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc::test
