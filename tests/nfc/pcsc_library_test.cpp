// The PC/SC interface over the library's C functions, the run-time loader,
// and the error text.
#include "nfc/pcsc/load_pcsc.hpp"
#include "nfc/pcsc/pcsc_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace nfc {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// What the scripted C functions answer and what they were given.
struct Script {
    // SCardEstablishContext
    DWORD scope = 0;
    bool reservedNull = false;
    // SCardListReaders
    std::string multiString;
    std::optional<DWORD> reportedLength;  // second call; default the whole string
    LONG firstListRc = SCARD_S_SUCCESS;
    LONG secondListRc = SCARD_S_SUCCESS;
    std::vector<std::pair<bool, DWORD>> listCalls;  // buffer null?, length given
    // SCardConnect
    std::string connectReader;
    DWORD shareMode = 0;
    DWORD preferred = 0;
    // SCardStatus
    std::string statusReaders;  // multi-string
    Bytes atr;
    LONG statusRc = SCARD_S_SUCCESS;                     // answer once the buffers are large enough
    std::vector<std::pair<DWORD, DWORD>> statusBuffers;  // reader chars, ATR bytes given
    // SCardTransmit
    const SCARD_IO_REQUEST* sendPci = nullptr;
    const SCARD_IO_REQUEST* receivePci = reinterpret_cast<const SCARD_IO_REQUEST*>(1);
    DWORD receiveLength = 0;
    Bytes sent;
    Bytes reply;
    int transmits = 0;
    // SCardDisconnect, SCardReleaseContext
    DWORD disposition = 0;
    SCARDCONTEXT released = 0;
    // SCardGetStatusChange, SCardCancel
    DWORD timeout = 0;
    std::vector<std::pair<std::string, DWORD>> watched;  // name, current state
    LONG statusChangeRc = SCARD_S_SUCCESS;
    SCARDCONTEXT cancelled = 0;
};

Script script;

const SCARD_IO_REQUEST kT0{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kT1{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

PcscApi scriptedApi() {
    PcscApi api;
    api.establishContext = [](DWORD scope, LPCVOID r1, LPCVOID r2, LPSCARDCONTEXT ctx) -> LONG {
        script.scope = scope;
        script.reservedNull = r1 == nullptr && r2 == nullptr;
        *ctx = 7;
        return SCARD_S_SUCCESS;
    };
    api.releaseContext = [](SCARDCONTEXT ctx) -> LONG {
        script.released = ctx;
        return SCARD_S_SUCCESS;
    };
    api.listReaders = [](SCARDCONTEXT, LPCSTR, LPSTR buffer, LPDWORD length) -> LONG {
        script.listCalls.emplace_back(buffer == nullptr, *length);
        if (buffer == nullptr) {
            *length = script.multiString.size();
            return script.firstListRc;
        }
        if (*length < script.multiString.size()) return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(script.multiString.begin(), script.multiString.end(), buffer);
        *length = script.reportedLength.value_or(script.multiString.size());
        return script.secondListRc;
    };
    api.connect = [](SCARDCONTEXT, LPCSTR reader, DWORD share, DWORD preferred, LPSCARDHANDLE handle,
                     LPDWORD active) -> LONG {
        script.connectReader = reader;
        script.shareMode = share;
        script.preferred = preferred;
        *handle = 42;
        *active = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    };
    api.status = [](SCARDHANDLE, LPSTR name, LPDWORD nameLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
                    LPDWORD atrLength) -> LONG {
        script.statusBuffers.emplace_back(*nameLength, *atrLength);
        if (*nameLength < script.statusReaders.size() || *atrLength < script.atr.size()) {
            *nameLength = script.statusReaders.size();
            *atrLength = script.atr.size();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        if (script.statusRc != SCARD_S_SUCCESS) return script.statusRc;
        std::copy(script.statusReaders.begin(), script.statusReaders.end(), name);
        *nameLength = script.statusReaders.size();
        std::copy(script.atr.begin(), script.atr.end(), atr);
        *atrLength = script.atr.size();
        *state = 0x34;
        *protocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    };
    api.transmit = [](SCARDHANDLE, const SCARD_IO_REQUEST* send, LPCBYTE command, DWORD length,
                      SCARD_IO_REQUEST* receive, LPBYTE response, LPDWORD responseLength) -> LONG {
        ++script.transmits;
        script.sendPci = send;
        script.receivePci = receive;
        script.receiveLength = *responseLength;
        script.sent.assign(command, command + length);
        std::copy(script.reply.begin(), script.reply.end(), response);
        *responseLength = script.reply.size();
        return SCARD_S_SUCCESS;
    };
    api.disconnect = [](SCARDHANDLE, DWORD disposition) -> LONG {
        script.disposition = disposition;
        return SCARD_S_SUCCESS;
    };
    api.getStatusChange = [](SCARDCONTEXT, DWORD timeout, SCARD_READERSTATE* states, DWORD count) -> LONG {
        script.timeout = timeout;
        for (DWORD i = 0; i < count; ++i) {
            script.watched.emplace_back(states[i].szReader, states[i].dwCurrentState);
            states[i].dwEventState = (i + 1) << 16 | SCARD_STATE_CHANGED | SCARD_STATE_PRESENT;
        }
        return script.statusChangeRc;
    };
    api.cancel = [](SCARDCONTEXT ctx) -> LONG {
        script.cancelled = ctx;
        return SCARD_S_SUCCESS;
    };
    api.stringifyError = [](LONG) -> const char* { return "Service not available."; };
    api.t0Pci = &kT0;
    api.t1Pci = &kT1;
    return api;
}

class OverLibrary : public ::testing::Test {
protected:
    void SetUp() override { script = Script{}; }
    PcscLibrary pcsc{scriptedApi()};
};

TEST_F(OverLibrary, ContextConnectDisconnectAndReleasePassTheirArguments) {
    SCARDCONTEXT ctx = 0;
    ASSERT_EQ(pcsc.establishContext(ctx), SCARD_S_SUCCESS);
    EXPECT_EQ(ctx, 7);
    EXPECT_EQ(script.scope, DWORD{SCARD_SCOPE_SYSTEM});
    EXPECT_TRUE(script.reservedNull);

    CardHandle card;
    ASSERT_EQ(pcsc.connect(ctx, "Reader A", card), SCARD_S_SUCCESS);
    EXPECT_EQ(script.connectReader, "Reader A");
    EXPECT_EQ(script.shareMode, DWORD{SCARD_SHARE_EXCLUSIVE});
    EXPECT_EQ(script.preferred, DWORD{SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1});
    EXPECT_EQ(card.handle, 42);
    EXPECT_EQ(card.protocol, DWORD{SCARD_PROTOCOL_T1});

    pcsc.disconnect(card, SCARD_RESET_CARD);
    EXPECT_EQ(script.disposition, DWORD{SCARD_RESET_CARD});
    pcsc.releaseContext(ctx);
    EXPECT_EQ(script.released, 7);
}

struct ListingRow {
    const char* name;
    std::string multiString;
    std::optional<DWORD> reportedLength;
    Strings readers;
};
void PrintTo(const ListingRow& row, std::ostream* os) { *os << row.name; }

class ReaderListing : public ::testing::TestWithParam<ListingRow> {
protected:
    void SetUp() override { script = Script{}; }
};

TEST_P(ReaderListing, AsksForTheLengthThenSplitsTheNames) {
    const ListingRow& row = GetParam();
    script.multiString = row.multiString;
    script.reportedLength = row.reportedLength;
    PcscLibrary pcsc(scriptedApi());

    Strings names{"stale"};
    ASSERT_EQ(pcsc.listReaders(7, names), SCARD_S_SUCCESS);

    EXPECT_EQ(names, row.readers);
    const std::vector<std::pair<bool, DWORD>> expectedCalls{{true, 0},
                                                            {false, static_cast<DWORD>(row.multiString.size())}};
    EXPECT_EQ(script.listCalls, expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(
    MultiStrings, ReaderListing,
    ::testing::Values(ListingRow{"TwoReaders", "Reader A\0Reader B\0\0"s, {}, {"Reader A", "Reader B"}},
                      ListingRow{"EmptyNameEnds", "Reader A\0\0Reader B\0\0"s, {}, {"Reader A"}},
                      ListingRow{"ReportedLengthEnds", "Reader A\0Reader B\0\0"s, 9, {"Reader A"}},
                      ListingRow{"NoClosingNul", "Reader A"s, {}, {"Reader A"}}, ListingRow{"NoNames", "\0"s, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverLibrary, FailedListingCallReturnsItsStatus) {
    script.multiString = "Reader A\0\0"s;
    Strings names;
    script.firstListRc = SCARD_E_NO_READERS_AVAILABLE;
    EXPECT_EQ(pcsc.listReaders(7, names), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(script.listCalls.size(), 1u);

    script = Script{};
    script.multiString = "Reader A\0\0"s;
    script.secondListRc = SCARD_E_NO_SERVICE;
    EXPECT_EQ(pcsc.listReaders(7, names), SCARD_E_NO_SERVICE);
}

struct StatusRow {
    const char* name;
    std::size_t readerChars;  // length of the reported reader name
    std::size_t atrBytes;
    std::vector<std::pair<DWORD, DWORD>> buffers;  // given to each call
};
void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

class StatusQuery : public ::testing::TestWithParam<StatusRow> {
protected:
    void SetUp() override { script = Script{}; }
};

TEST_P(StatusQuery, GrowsTheBuffersOnceWhenTheyAreTooSmall) {
    const StatusRow& row = GetParam();
    const std::string reader(row.readerChars, 'r');
    script.statusReaders = reader + "\0\0"s;
    for (std::size_t i = 0; i < row.atrBytes; ++i) script.atr.push_back(static_cast<std::uint8_t>(i));
    PcscLibrary pcsc(scriptedApi());

    CardStatus status;
    ASSERT_EQ(pcsc.status(CardHandle{42, SCARD_PROTOCOL_T1}, status), SCARD_S_SUCCESS);

    EXPECT_EQ(script.statusBuffers, row.buffers);
    EXPECT_EQ(status.reader, reader);
    EXPECT_EQ(status.state, 0x34u);
    EXPECT_EQ(status.protocol, std::uint32_t{SCARD_PROTOCOL_T1});
    EXPECT_EQ(status.atr, script.atr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StatusQuery,
                         ::testing::Values(StatusRow{"FitsAtOnce", 8, 4, {{129, 33}}},
                                           StatusRow{"LongReaderName", 200, 4, {{129, 33}, {202, 33}}},
                                           StatusRow{"LongReaderNameAndAtr", 200, 40, {{129, 33}, {202, 40}}},
                                           StatusRow{"EmptyAtr", 8, 0, {{129, 33}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverLibrary, StatusAsksOnlyOnceMore) {
    script.statusReaders = std::string(200, 'r') + "\0\0"s;
    script.statusRc = SCARD_E_NO_SMARTCARD;
    CardStatus status;
    EXPECT_EQ(pcsc.status(CardHandle{42, SCARD_PROTOCOL_T1}, status), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(script.statusBuffers.size(), 2u);
}

TEST_F(OverLibrary, TransmitUsesTheSendRecordOfTheActiveProtocol) {
    script.reply = {0x01, 0x02, 0x90, 0x00};
    const Bytes command{0xFF, 0xCA, 0x00, 0x00, 0x00};
    for (const auto& [protocol, record] :
         {std::pair{DWORD{SCARD_PROTOCOL_T0}, &kT0}, std::pair{DWORD{SCARD_PROTOCOL_T1}, &kT1}}) {
        Bytes response;
        ASSERT_EQ(pcsc.transmit(CardHandle{42, protocol}, command, response), SCARD_S_SUCCESS);
        EXPECT_EQ(script.sendPci, record);
        EXPECT_EQ(script.receivePci, nullptr);
        EXPECT_EQ(script.receiveLength, 65548u);
        EXPECT_EQ(script.sent, command);
        EXPECT_EQ(response, script.reply);
    }

    Bytes response;
    EXPECT_EQ(pcsc.transmit(CardHandle{42, SCARD_PROTOCOL_RAW}, command, response), SCARD_E_PROTO_MISMATCH);
    EXPECT_EQ(script.transmits, 2);
}

TEST_F(OverLibrary, StatusChangePassesTheReadersAndTheirStatesAndCancelItsContext) {
    std::vector<ReaderState> readers{{kPnpNotification, 0x20000, 0}, {"Reader A", SCARD_STATE_EMPTY, 0}};
    ASSERT_EQ(pcsc.getStatusChange(7, 10000, readers), SCARD_S_SUCCESS);
    EXPECT_EQ(script.timeout, 10000u);
    const std::vector<std::pair<std::string, DWORD>> watched{{"\\\\?PnP?\\Notification", 0x20000},
                                                             {"Reader A", SCARD_STATE_EMPTY}};
    EXPECT_EQ(script.watched, watched);
    EXPECT_EQ(readers[0].eventState, DWORD{0x10000 | SCARD_STATE_CHANGED | SCARD_STATE_PRESENT});
    EXPECT_EQ(readers[1].eventState, DWORD{0x20000 | SCARD_STATE_CHANGED | SCARD_STATE_PRESENT});

    // A failed call leaves the event states as they were.
    script.statusChangeRc = SCARD_E_CANCELLED;
    std::vector<ReaderState> again{{"Reader A", SCARD_STATE_EMPTY, 0}};
    EXPECT_EQ(pcsc.getStatusChange(7, INFINITE, again), SCARD_E_CANCELLED);
    EXPECT_EQ(again[0].eventState, 0u);

    EXPECT_EQ(pcsc.cancel(7), SCARD_S_SUCCESS);
    EXPECT_EQ(script.cancelled, 7);
}

TEST(ErrorText, IsTheStatusInLowercaseHexAndTheLibraryMessage) {
    EXPECT_EQ(scardErrorText(SCARD_E_NO_SERVICE, "Service not available."),
              "scard: error(8010001d): Service not available.");
    EXPECT_EQ(scardErrorText(0x6, "Invalid handle."), "scard: error(6): Invalid handle.");
    EXPECT_EQ(scardErrorText(0, ""), "scard: error(0): ");
}

TEST(Loader, LoadsTheSystemLibrary) {
    std::unique_ptr<Pcsc> loaded;
    EXPECT_EQ(loadPcsc(loaded), std::nullopt);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->errorText(SCARD_E_NO_SMARTCARD), "scard: error(8010000c): No smart card inserted.");

    PcscApi api;
    ASSERT_EQ(loadPcscApi(kPcscLibraryName, api), std::nullopt);
    EXPECT_NE(api.getStatusChange, nullptr);
    EXPECT_NE(api.cancel, nullptr);
    EXPECT_NE(api.t0Pci, nullptr);
    EXPECT_NE(api.t1Pci, nullptr);
    EXPECT_EQ(api.t0Pci->dwProtocol, SCARD_PROTOCOL_T0);
    EXPECT_EQ(api.t1Pci->dwProtocol, SCARD_PROTOCOL_T1);
    PcscLibrary library(api);
    EXPECT_EQ(library.errorText(SCARD_E_NO_SERVICE), "scard: error(8010001d): Service not available.");
    EXPECT_EQ(library.errorText(SCARD_E_NO_SMARTCARD), "scard: error(8010000c): No smart card inserted.");
}

TEST(Loader, NamesTheMissingLibraryOrSymbol) {
    PcscApi api;
    std::optional<std::string> error = loadPcscApi("libnfcbridge-absent.so.1", api);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("cannot load libnfcbridge-absent.so.1: ")) << *error;
    EXPECT_NE(error->find("cannot open shared object file"), std::string::npos) << *error;

    error = loadPcscApi("libc.so.6", api);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("cannot find SCardEstablishContext in libc.so.6: ")) << *error;
    EXPECT_NE(error->find("undefined symbol"), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos);
    EXPECT_EQ(api.establishContext, nullptr) << "left untouched on failure";
}

}  // namespace
}  // namespace nfc
