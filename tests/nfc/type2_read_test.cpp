// Reading back what a Type 2 tag holds: the TLVs and first record of the data area,
// how far the pages are read, the trace, and the failures of the card and of
// the tag's content.
#include "fake_pcsc.hpp"
#include "nfc/card_session.hpp"
#include "nfc/ndef/ndef_parse.hpp"
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace nfc::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kCycleLines =
    "Found 1 readers:\n[0] Reader A\nConnecting to card in  Reader A\nCard status:\n"
    "\treader: Reader A\n\tstate: 34\n\tactive protocol: 2\n\tatr: 3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 "
    "00 00 68\n"
    "Card: MIFARE Ultralight family\n";

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A short well-known record (MB ME SR, TNF 1) with a one-byte type.
Bytes shortRecord(char type, const Bytes& payload) {
    return Bytes{0xD1, 0x01, static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(type)} + payload;
}
// The NDEF message TLV with a one-byte length around `message`.
Bytes messageTlv(const Bytes& message) { return Bytes{0x03, static_cast<std::uint8_t>(message.size())} + message; }
Bytes uriTlv(std::uint8_t code, std::string_view rest) {
    return messageTlv(shortRecord('U', Bytes{code} + bytesOf(rest)));
}

// A tag: UID pages, the capability container in page 3 (or an answer that
// holds none), the data area from page 4, then lock and configuration pages
// of EE bytes that a read must never reach.
struct TagImage {
    std::optional<std::uint8_t> ccSize = 0x12;  // data area / 8; none: the container read is refused
    Bytes area;                                 // from page 4, filled with 00 up to the data area
};

// Without a container the image keeps an NTAG213's 144 bytes, which no read may reach.
std::size_t areaOf(const TagImage& tag) { return tag.ccSize ? *tag.ccSize * 8u : 144; }

// Answers READ BINARY from the image, as an NTAG does (16 bytes or the first
// Le of them); 6A 82 beyond the end.
std::function<Reply(const Bytes&)> serve(const TagImage& tag) {
    Bytes memory(12, 0x00);
    memory = memory + (tag.ccSize ? Bytes{0xE1, 0x10, *tag.ccSize, 0x00} : Bytes{0x00, 0x00, 0x00, 0x00});
    Bytes area = tag.area;
    area.resize(std::max(area.size(), areaOf(tag)), 0x00);
    memory = memory + area + Bytes(64, 0xEE);
    const bool ccRefused = !tag.ccSize;
    return [memory, ccRefused](const Bytes& cmd) {
        if (cmd.size() != 5 || cmd[0] != 0xFF || cmd[1] != 0xB0) return answer({0x90, 0x00});
        const std::size_t page = std::size_t{cmd[2]} << 8 | cmd[3];
        if (page == 3 && ccRefused) return answer({0x6A, 0x82});
        if (page * 4 >= memory.size()) return answer({0x6A, 0x82});
        const std::size_t length = cmd[4] == 0 ? 16 : cmd[4];
        Bytes rsp;
        for (std::size_t k = 0; k < length; ++k) rsp.push_back(memory[(page * 4 + k) % memory.size()]);
        return answer(rsp + Bytes{0x90, 0x00});
    };
}

// The data area reads: READ BINARY from page 4 on.
std::vector<Bytes> dataReads(const FakePcsc& pcsc) {
    std::vector<Bytes> reads;
    for (const auto& cmd : pcsc.commands) {
        if (cmd.size() == 5 && cmd[1] == 0xB0 && (cmd[2] << 8 | cmd[3]) >= 4) reads.push_back(cmd);
    }
    return reads;
}

struct ContentRow {
    const char* name;
    TagImage tag;
    RecordKind kind;
    std::string text;   // the URI or text
    std::string error;  // instead, when not empty
    std::size_t reads;  // READ BINARY commands from page 4 on
};
void PrintTo(const ContentRow& row, std::ostream* os) { *os << row.name; }

class TagContent : public ::testing::TestWithParam<ContentRow> {};

TEST_P(TagContent, ReadsAsFarAsTheMessageWithinTheDataArea) {
    const ContentRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = serve(row.tag);

    TagRead read = session.readNfcCard();

    if (row.error.empty()) {
        EXPECT_EQ(read.result.error, std::nullopt);
        EXPECT_EQ(read.kind, row.kind);
        EXPECT_EQ(read.result.text, row.text);
    } else {
        ASSERT_NE(read.result.error, std::nullopt) << read.result.text;
        EXPECT_EQ(read.result.error->text, row.error);
        EXPECT_EQ(read.result.error->kind, ErrorKind::TagRefused);
        EXPECT_EQ(read.result.text, "");
    }
    // Every read lies inside the data area, page after page from 4.
    const std::vector<Bytes> reads = dataReads(pcsc);
    EXPECT_EQ(reads.size(), row.reads);
    const std::size_t area = areaOf(row.tag);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::size_t page = std::size_t{reads[i][2]} << 8 | reads[i][3];
        EXPECT_EQ(page, 4 + 4 * i);
        EXPECT_LE((page - 4) * 4 + reads[i][4], area) << "read past the data area: page " << page;
    }
    EXPECT_EQ(pcsc.commands.front(), (Bytes{0xFF, 0xB0, 0x00, 0x03, 0x10}));
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

const Bytes kLockControl{0x01, 0x03, 0xA0, 0x0C, 0x34};
const Bytes kMemoryControl{0x02, 0x03, 0x00, 0x10, 0x00};  // 16 bytes from address 0: pages 0 to 3, before the area
const std::string k300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rows, TagContent,
    ::testing::Values(
        ContentRow{"UriHttps", {0x12, uriTlv(0x04, "abc") + Bytes{0xFE}}, RecordKind::Uri, "https://abc", "", 1},
        ContentRow{"UriNoPrefix", {0x12, uriTlv(0x00, "geo:1,2") + Bytes{0xFE}}, RecordKind::Uri, "geo:1,2", "", 1},
        ContentRow{"UriHttpWww", {0x12, uriTlv(0x01, "example.com")}, RecordKind::Uri, "http://www.example.com", "", 2},
        ContentRow{"UriTel", {0x12, uriTlv(0x05, "+4312")}, RecordKind::Uri, "tel:+4312", "", 1},
        ContentRow{
            "UriFtpAnonymous", {0x12, uriTlv(0x07, "h/f")}, RecordKind::Uri, "ftp://anonymous:anonymous@h/f", "", 1},
        ContentRow{"UriLastCode", {0x12, uriTlv(0x23, "x")}, RecordKind::Uri, "urn:nfc:x", "", 1},
        ContentRow{"UriUnassignedCode", {0x12, uriTlv(0x24, "x")}, RecordKind::Uri, "x", "", 1},
        ContentRow{"UriChinese", {0x12, uriTlv(0x04, "例子.tw/網頁")}, RecordKind::Uri, "https://例子.tw/網頁", "", 2},
        ContentRow{"TextUtf8",
                   {0x12, messageTlv(shortRecord('T', Bytes{0x02, 'e', 'n'} + bytesOf("讀卡 ok")))},
                   RecordKind::Text,
                   "讀卡 ok",
                   "",
                   2},
        ContentRow{"TextUtf16BigEndianWithoutMark",
                   {0x12, messageTlv(shortRecord('T', Bytes{0x82, 'e', 'n', 0x00, 'H', 0x8B, 0x80}))},
                   RecordKind::Text,
                   "H讀",
                   "",
                   1},
        ContentRow{"TextUtf16LittleEndianMark",
                   {0x12, messageTlv(shortRecord('T', Bytes{0x85, 'z', 'h', '-', 'T', 'W', 0xFF, 0xFE, 'H', 0x00, 0x3D,
                                                            0xD8, 0x00, 0xDE}))},
                   RecordKind::Text,
                   "H\xF0\x9F\x98\x80",
                   "",
                   2},
        ContentRow{"TextUtf16BigEndianMark",
                   {0x12, messageTlv(shortRecord('T', Bytes{0x80, 0xFE, 0xFF, 0x00, 'o', 0x00, 'k'}))},
                   RecordKind::Text,
                   "ok",
                   "",
                   1},
        ContentRow{"EmptyMessage", {0x12, Bytes{0x03, 0x00, 0xFE}}, RecordKind::Uri, "", "", 1},
        // The empty state of the write's three-byte length.
        ContentRow{
            "EmptyMessageThreeByteLength", {0x12, Bytes{0x03, 0xFF, 0x00, 0x00, 0xFE}}, RecordKind::Uri, "", "", 1},
        // A Memory Control TLV sets apart data area bytes 8 to 11 (page 6: address
        // 6 * 2^2); the message runs on over them.
        ContentRow{"MessageOverReservedBytes",
                   {0x12, Bytes{0x02, 0x03, 0x60, 0x04, 0x02, 0x03, 0x0B, 0xD1, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x07,
                                0x55, 0x04} +
                              bytesOf("abcdef") + Bytes{0xFE}},
                   RecordKind::Uri,
                   "https://abcdef",
                   "",
                   2},
        ContentRow{"EmptyRecord", {0x12, messageTlv({0xD0, 0x00, 0x00}) + Bytes{0xFE}}, RecordKind::Uri, "", "", 1},
        ContentRow{"NullLockAndMemoryControlFirst",
                   {0x12, Bytes{0x00, 0x00} + kLockControl + kMemoryControl + Bytes{0x00} + uriTlv(0x04, "abc")},
                   RecordKind::Uri,
                   "https://abc",
                   "",
                   2},
        ContentRow{"ThreeByteLength",
                   {0x12, Bytes{0x03, 0xFF, 0x00, 0x08} + shortRecord('U', Bytes{0x04} + bytesOf("abc")) + Bytes{0xFE}},
                   RecordKind::Uri,
                   "https://abc",
                   "",
                   1},
        ContentRow{
            "ThreeByteLengthLongRecordOnALargerTag",
            {0x3E, Bytes{0x03, 0xFF, 0x01, 0x34, 0xC1, 0x01, 0x00, 0x00, 0x01, 0x2D, 0x55, 0x04} + bytesOf(k300)},
            RecordKind::Uri,
            "https://" + k300,
            "",
            20},
        ContentRow{"NoMessageTlvBeforeTheTerminator",
                   {0x12, kLockControl + Bytes{0xFE} + uriTlv(0x04, "after")},
                   RecordKind::Uri,
                   "",
                   "no NDEF message on the tag",
                   1},
        ContentRow{"AllZero", {0x12, {}}, RecordKind::Uri, "", "no NDEF message on the tag", 9},
        ContentRow{
            "AllZeroOnAnNtag216CutAtTheDataAreaEnd", {0x6D, {}}, RecordKind::Uri, "", "no NDEF message on the tag", 55},
        ContentRow{"ControlTlvRunningPastTheEnd",
                   {0x12, Bytes{0x01, 0xFF, 0x01, 0x00}},
                   RecordKind::Uri,
                   "",
                   "no NDEF message on the tag",
                   1},
        ContentRow{"DamagedOneByteLength",
                   {0x12, Bytes{0x03, 0xFE, 0xD1, 0x01}},
                   RecordKind::Uri,
                   "",
                   "NDEF message damaged: length 254 past the data area (144 bytes)",
                   1},
        ContentRow{"DamagedThreeByteLength",
                   {0x12, Bytes{0x00, 0x03, 0xFF, 0x01, 0x00}},
                   RecordKind::Uri,
                   "",
                   "NDEF message damaged: length 256 past the data area (144 bytes)",
                   1},
        ContentRow{"DamagedByOneByte",
                   {0x12, Bytes(130, 0x00) + Bytes{0x03, 0x0D}},
                   RecordKind::Uri,
                   "",
                   "NDEF message damaged: length 13 past the data area (144 bytes)",
                   9},
        ContentRow{"RecordLongerThanItsMessage",
                   {0x12, Bytes{0x03, 0x04, 0xD1, 0x01, 0x09, 0x55, 0xFE}},
                   RecordKind::Uri,
                   "",
                   "NDEF message damaged: record past the message end (4 bytes)",
                   1},
        ContentRow{"SmartPoster",
                   {0x12, messageTlv(Bytes{0xD1, 0x02, 0x01, 'S', 'p', 0x00})},
                   RecordKind::Uri,
                   "",
                   "unsupported record type Sp",
                   1},
        ContentRow{"MediaType",
                   {0x12, messageTlv(Bytes{0xD2, 0x0A, 0x01} + bytesOf("text/plain") + Bytes{'x'})},
                   RecordKind::Uri,
                   "",
                   "unsupported record type text/plain",
                   1},
        ContentRow{"UnknownTypeFormat",
                   {0x12, messageTlv(Bytes{0xD5, 0x00, 0x01, 'x'})},
                   RecordKind::Uri,
                   "",
                   "unsupported record type (unknown)",
                   1},
        ContentRow{"TypeNotText",
                   {0x12, messageTlv(Bytes{0xD1, 0x01, 0x00, 0x01})},
                   RecordKind::Uri,
                   "",
                   "unsupported record type \\x01",
                   1},
        ContentRow{"ContainerRefused",
                   {std::nullopt, uriTlv(0x04, "abc")},
                   RecordKind::Uri,
                   "",
                   "read failed: page 3 answered 6A 82",
                   0},
        ContentRow{"SmallDataAreaFromTheContainer",
                   {0x02, uriTlv(0x04, "example.com")},
                   RecordKind::Uri,
                   "",
                   "NDEF message damaged: length 16 past the data area (16 bytes)",
                   1},
        ContentRow{"EmptyDataArea", {0x00, uriTlv(0x04, "abc")}, RecordKind::Uri, "", "no NDEF message on the tag", 0}),
    [](const ::testing::TestParamInfo<ContentRow>& info) { return std::string(info.param.name); });

TEST(TagRead, TracesEachReadLikeAPageCommand) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = serve({0x12, uriTlv(0x04, "abc") + Bytes{0xFE}});

    TagRead read = session.readNfcCard();

    ASSERT_EQ(read.result.error, std::nullopt);
    EXPECT_EQ(read.result.text, "https://abc");
    EXPECT_EQ(console.text(), kCycleLines +
                                  "[255 176 0 3 16]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff b0 00 03 10\n"
                                  "\tr-apdu: e1 10 12 00 03 08 d1 01 04 55 04 61 62 63 fe 00 90 00\n"
                                  "Tag data area: 144 bytes\n"
                                  "[255 176 0 4 16]\n"
                                  "Transmit:\n"
                                  "\tc-apdu: ff b0 00 04 10\n"
                                  "\tr-apdu: 03 08 d1 01 04 55 04 61 62 63 fe 00 00 00 00 00 90 00\n");
    EXPECT_EQ(pcsc.calls, (Strings{"establish", "list 1", "connect 1 Reader A", "status 101", "transmit ff b0 00 03 10",
                                   "transmit ff b0 00 04 10", "disconnect 101 reset"}));
}

TEST(TagRead, PagesBeyondTwoHundredFiftyFiveGoIntoTheHighByte) {
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = serve({0xFF, {}});  // 2040 bytes: pages 4 to 513

    EXPECT_EQ(session.readNfcCard().result.error, "no NDEF message on the tag");
    const std::vector<Bytes> reads = dataReads(pcsc);
    ASSERT_EQ(reads.size(), 128u);
    EXPECT_EQ(reads[62], (Bytes{0xFF, 0xB0, 0x00, 0xFC, 0x10}));
    EXPECT_EQ(reads[63], (Bytes{0xFF, 0xB0, 0x01, 0x00, 0x10}));
    EXPECT_EQ(reads.back(), (Bytes{0xFF, 0xB0, 0x02, 0x00, 0x08}));
}

// Failures of the card or the reader during the read: the PC/SC text as the
// write route gives it, or what the tag answered.
struct FailureRow {
    const char* name;
    std::function<void(FakePcsc&)> script;
    Error error;
    Strings lastCalls;  // the end of the conversation
};
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class TagReadFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(TagReadFailure, EndsWithItsError) {
    const FailureRow& row = GetParam();
    FakePcsc pcsc;
    Console console;
    CardSession session(pcsc, console.sink());
    pcsc.respond = serve({0x12, Bytes(20, 0x00) + uriTlv(0x04, "abc")});
    row.script(pcsc);

    TagRead read = session.readNfcCard();

    EXPECT_EQ(read.result.text, "");
    EXPECT_EQ(read.result.error, row.error);
    ASSERT_GE(pcsc.calls.size(), row.lastCalls.size());
    EXPECT_EQ(Strings(pcsc.calls.end() - row.lastCalls.size(), pcsc.calls.end()), row.lastCalls);
}

// Answers page `page` with `reply`, every other read from the tag of the test.
std::function<void(FakePcsc&)> onPage(std::uint8_t page, Reply reply) {
    return [page, reply](FakePcsc& pcsc) {
        pcsc.respond = [page, reply, tag = pcsc.respond](const Bytes& cmd) {
            if (cmd.size() == 5 && cmd[1] == 0xB0 && cmd[3] == page) return reply;
            return tag(cmd);
        };
    };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TagReadFailure,
    ::testing::Values(
        FailureRow{"NoService",
                   [](FakePcsc& p) { p.establishRc = kNoService; },
                   {ErrorKind::NoReaderService, "scard: error(8010001d): Service not available.", kNoService},
                   {"establish"}},
        FailureRow{"ReaderListFails",
                   [](FakePcsc& p) { p.listRc = kNoReaders; },
                   {ErrorKind::NoReader, "讀卡機未連接", kNoReaders},
                   {"establish", "list 1"}},
        FailureRow{"NoReader",
                   [](FakePcsc& p) { p.readerNames.clear(); },
                   {ErrorKind::NoReader, "No NFC reader found"},
                   {"establish", "list 1"}},
        FailureRow{"NoCardThePcscText",
                   [](FakePcsc& p) { p.connectRc = kNoSmartcard; },
                   {ErrorKind::NoCard, "scard: error(8010000c): No smart card inserted.", kNoSmartcard},
                   {"connect 1 Reader A"}},
        FailureRow{"ContainerReadFails",
                   onPage(3, failure(kRemovedCard)),
                   {ErrorKind::Pcsc, "scard: error(80100069): Card was removed.", kRemovedCard},
                   {"transmit ff b0 00 03 10", "disconnect 101 reset"}},
        FailureRow{"ContainerReadRefusedAtTheFieldsEdge",
                   onPage(3, answer({0x63, 0x00})),
                   {ErrorKind::TagRefused, "read failed: page 3 answered 63 00"},
                   {"transmit ff b0 00 03 10", "disconnect 101 reset"}},
        FailureRow{"WithoutAContainer",
                   onPage(3, answer(Bytes(16, 0x00) + Bytes{0x90, 0x00})),
                   {ErrorKind::TagRefused, "unsupported card: MIFARE Ultralight family without an NFC format"},
                   {"transmit ff b0 00 03 10", "disconnect 101 reset"}},
        FailureRow{"CardLiftedMidRead",
                   onPage(8, failure(kNotTransacted)),
                   {ErrorKind::Pcsc, "scard: error(80100016): Transaction failed.", kNotTransacted},
                   {"transmit ff b0 00 04 10", "transmit ff b0 00 08 10", "disconnect 101 reset"}},
        FailureRow{"PageRefused",
                   onPage(4, answer({0x6A, 0x82})),
                   {ErrorKind::TagRefused, "read failed: page 4 answered 6A 82"},
                   {"transmit ff b0 00 04 10", "disconnect 101 reset"}},
        FailureRow{"EmptyAnswer",
                   onPage(8, answer({})),
                   {ErrorKind::TagRefused, "read failed: page 8 answered nothing"},
                   {"transmit ff b0 00 08 10", "disconnect 101 reset"}},
        FailureRow{"AnswerNotWholePages",
                   onPage(4, answer({0x00, 0x00, 0x00, 0x90, 0x00})),
                   {ErrorKind::TagRefused, "read failed: page 4 answered 00 00 00 90 00"},
                   {"transmit ff b0 00 04 10", "disconnect 101 reset"}}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST(TagRead, UriPrefixesAgreeWithTheVirtualTag) {
    for (int code = 0; code <= 0xFF; ++code) {
        EXPECT_EQ(uriIdentifierPrefix(static_cast<std::uint8_t>(code)),
                  vtag::uriPrefix(static_cast<std::uint8_t>(code)))
            << "code " << code;
    }
}

struct Utf16Row {
    const char* name;
    Bytes text;
    std::string utf8;
};
void PrintTo(const Utf16Row& row, std::ostream* os) { *os << row.name; }

class Utf16 : public ::testing::TestWithParam<Utf16Row> {};

TEST_P(Utf16, DecodesToUtf8) { EXPECT_EQ(utf16ToUtf8(GetParam().text), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Utf16,
    ::testing::Values(Utf16Row{"Empty", {}, ""}, Utf16Row{"MarkOnly", {0xFF, 0xFE}, ""},
                      Utf16Row{"TwoByteAndThreeByteUtf8", {0x00, 0xE9, 0x8B, 0x80}, "\xC3\xA9讀"},
                      Utf16Row{"SurrogatePairLittleEndian", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
                      Utf16Row{"LoneHighSurrogate",
                               {0xD8, 0x3D, 0x00, 'a'},
                               "\xEF\xBF\xBD"
                               "a"},
                      Utf16Row{"LoneLowSurrogate", {0xDE, 0x00}, "\xEF\xBF\xBD"},
                      Utf16Row{"OddLastByte", {0x00, 'a', 0x00}, "a\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<Utf16Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc::test
