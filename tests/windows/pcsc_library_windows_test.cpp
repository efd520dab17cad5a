// The PC/SC interface over winscard.dll's wide calls: reader names cross as
// UTF-16 and come back as UTF-8, the library comes from the system folder
// only, and every status code gets a message.
#include "nfc/pcsc/pcsc_library.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace nfc {
namespace {

using namespace std::string_literals;

// UTF-8 and UTF-16 forms of reader names, non-ASCII ones among them.
const std::string kChinese = "\xE8\xAE\x80\xE5\x8D\xA1\xE6\xA9\x9F 00 00";  // 讀卡機 00 00
const std::wstring kChineseWide = L"\u8B80\u5361\u6A5F 00 00";
const std::string kAccented = "Lecteur \xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x91";  // été and an emoji (a surrogate pair)
const std::wstring kAccentedWide = L"Lecteur \u00E9t\u00E9 \U0001F511";

struct Script {
    std::wstring multiString;  // SCardListReadersW's answer
    std::wstring connectReader;
    std::wstring statusReader;
    std::vector<DWORD> statusLengths;  // reader chars given to each status call
};
Script script;

const SCARD_IO_REQUEST kT0{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kT1{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

PcscApi scriptedApi() {
    PcscApi api;
    api.listReaders = [](SCARDCONTEXT, LPCWSTR, LPWSTR buffer, LPDWORD length) -> LONG {
        if (buffer == nullptr) {
            *length = static_cast<DWORD>(script.multiString.size());
            return SCARD_S_SUCCESS;
        }
        if (*length < script.multiString.size()) return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(script.multiString.begin(), script.multiString.end(), buffer);
        *length = static_cast<DWORD>(script.multiString.size());
        return SCARD_S_SUCCESS;
    };
    api.connect = [](SCARDCONTEXT, LPCWSTR reader, DWORD, DWORD, LPSCARDHANDLE handle, LPDWORD active) -> LONG {
        script.connectReader = reader;
        *handle = 42;
        *active = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    };
    api.status = [](SCARDHANDLE, LPWSTR name, LPDWORD nameLength, LPDWORD state, LPDWORD protocol, LPBYTE,
                    LPDWORD atrLength) -> LONG {
        script.statusLengths.push_back(*nameLength);
        const std::wstring names = script.statusReader + L'\0' + L'\0';
        if (*nameLength < names.size()) {
            *nameLength = static_cast<DWORD>(names.size());
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::copy(names.begin(), names.end(), name);
        *nameLength = static_cast<DWORD>(names.size());
        *atrLength = 0;
        *state = 0x34;
        *protocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    };
    api.t0Pci = &kT0;
    api.t1Pci = &kT1;
    return api;
}

class WideCalls : public ::testing::Test {
protected:
    void SetUp() override { script = Script{}; }
    PcscLibrary pcsc{scriptedApi()};
};

TEST_F(WideCalls, ReaderNamesArriveAsUtf8) {
    script.multiString = kChineseWide + L'\0' + kAccentedWide + L'\0' + L"Plain" + L'\0' + L'\0';
    std::vector<std::string> names;
    ASSERT_EQ(pcsc.listReaders(1, names), SCARD_S_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{kChinese, kAccented, "Plain"}));
}

TEST_F(WideCalls, ReaderNameRoundTripsThroughConnectAndStatus) {
    for (const auto& [utf8, utf16] : {std::pair{kChinese, kChineseWide}, std::pair{kAccented, kAccentedWide}}) {
        SCOPED_TRACE(utf8);
        script = Script{};
        script.multiString = utf16 + L'\0' + L'\0';
        std::vector<std::string> names;
        ASSERT_EQ(pcsc.listReaders(1, names), SCARD_S_SUCCESS);
        ASSERT_EQ(names.size(), 1u);

        CardHandle card;
        ASSERT_EQ(pcsc.connect(1, names[0], card), SCARD_S_SUCCESS);
        EXPECT_EQ(script.connectReader, utf16);

        script.statusReader = utf16;
        CardStatus status;
        ASSERT_EQ(pcsc.status(card, status), SCARD_S_SUCCESS);
        EXPECT_EQ(status.reader, utf8);
    }
}

// The buffer sizes count UTF-16 units, not UTF-8 bytes: a long name is asked
// for once more with the length the library reported.
TEST_F(WideCalls, StatusGrowsTheWideBufferOnce) {
    script.statusReader = std::wstring(150, L'\u8B80');
    CardStatus status;
    ASSERT_EQ(pcsc.status(CardHandle{42, SCARD_PROTOCOL_T1}, status), SCARD_S_SUCCESS);
    EXPECT_EQ(script.statusLengths, (std::vector<DWORD>{129, 152}));
    EXPECT_EQ(status.reader.size(), 450u);
}

TEST(WindowsLoader, LoadsWinscardFromTheSystemFolder) {
    PcscApi api;
    ASSERT_EQ(loadPcscApi(kPcscLibraryName, api), std::nullopt);
    ASSERT_NE(api.t0Pci, nullptr);
    ASSERT_NE(api.t1Pci, nullptr);
    EXPECT_EQ(api.t0Pci->dwProtocol, DWORD{SCARD_PROTOCOL_T0});
    EXPECT_EQ(api.t1Pci->dwProtocol, DWORD{SCARD_PROTOCOL_T1});
    // A winscard.dll beside this exe (planted_winscard.cpp) answers every
    // context with 5EED; the system's never does.
    wchar_t self[MAX_PATH];
    std::wstring dir(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    dir.resize(dir.find_last_of(L"\\/") + 1);
    ASSERT_NE(::GetFileAttributesW((dir + L"winscard.dll").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the planted winscard.dll is missing beside the test";
    SCARDCONTEXT ctx = 0;
    LONG rc = api.establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
    EXPECT_NE(rc, 0x5EED);
    if (rc == SCARD_S_SUCCESS) api.releaseContext(ctx);
}

TEST(WindowsLoader, NamesTheMissingLibraryOrSymbol) {
    PcscApi api;
    std::optional<std::string> error = loadPcscApi("nfcbridge-absent.dll", api);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("cannot load nfcbridge-absent.dll: ")) << *error;
    EXPECT_TRUE(error->ends_with("126)") || error->ends_with("error 126")) << *error;

    error = loadPcscApi("kernel32.dll", api);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("cannot find SCardEstablishContext in kernel32.dll: ")) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    EXPECT_EQ(api.establishContext, nullptr) << "left untouched on failure";
}

TEST(WindowsMessages, EveryStatusGetsAText) {
    PcscLibrary library{PcscApi{}};
    // The system's own message where it has one (Windows has them for the
    // PC/SC codes, Wine does not), else pcsc-lite's text for an unknown code.
    for (LONG code : {LONG(SCARD_E_NO_SMARTCARD), LONG(SCARD_E_NO_SERVICE), LONG(0x8010FFF0)}) {
        SCOPED_TRACE(code);
        std::string system = platform::systemMessage(static_cast<DWORD>(code));
        char fallback[40];
        std::snprintf(fallback, sizeof fallback, "Unknown error: 0x%08lX", static_cast<unsigned long>(code));
        const std::string text = library.errorText(code);
        EXPECT_EQ(text.substr(0, 15), "scard: error(80");
        EXPECT_EQ(library.message(code), system.empty() ? std::string(fallback) : system);
        EXPECT_FALSE(text.ends_with("\n") || text.ends_with("\r")) << text;
    }
    // A code the system knows: its message, line break removed.
    const std::string notFound = platform::systemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(notFound.empty());
    EXPECT_NE(notFound.back(), '\n');
}

}  // namespace
}  // namespace nfc
