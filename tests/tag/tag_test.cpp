// The virtual tag in-process: APDU handling, NDEF decoding, scripts.
#include "virtual-tag/tag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vtag::Bytes;
using vtag::fromHex;
using vtag::toHex;

namespace {

std::string tx(vtag::Tag& tag, std::string_view hex) {
    auto r = tag.transmit(fromHex(hex));
    return r ? toHex(*r) : "(lifted)";
}

// The message the service writes for `text`, as page commands.
std::vector<Bytes> pageCommands(std::string_view text) {
    Bytes ndef = {0x03, std::uint8_t(text.size() + 5), 0xD1, 0x01, std::uint8_t(text.size() + 1), 0x55, 0x04};
    ndef.insert(ndef.end(), text.begin(), text.end());
    ndef.push_back(0xFE);
    std::vector<Bytes> cmds;
    for (std::size_t i = 0; i * 4 < ndef.size(); ++i) {
        Bytes c = {0xFF, 0xD6, 0x00, std::uint8_t(4 + i), 0x04};
        for (std::size_t k = 0; k < 4; ++k) c.push_back(4 * i + k < ndef.size() ? ndef[4 * i + k] : 0);
        cmds.push_back(c);
    }
    return cmds;
}

}  // namespace

TEST(Hex, RoundTrip) {
    EXPECT_EQ(toHex(fromHex("04A2 2b:6a-3C")), "04 a2 2b 6a 3c");
    EXPECT_EQ(toHex(fromHex("0102"), ""), "0102");
    EXPECT_THROW(fromHex("abc"), std::invalid_argument);
    EXPECT_THROW(fromHex("zz"), std::invalid_argument);
}

struct ApduCase {
    const char* command;
    const char* response;
};

void PrintTo(const ApduCase& c, std::ostream* os) { *os << c.command << " -> " << c.response; }

class ApduTable : public ::testing::TestWithParam<ApduCase> {};

TEST_P(ApduTable, Answers) {
    vtag::Tag tag;
    EXPECT_EQ(tx(tag, GetParam().command), GetParam().response) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Ntag213, ApduTable,
    ::testing::Values(ApduCase{"FF CA 00 00 00", "04 a2 2b 6a 3c 5d 80 90 00"},  // GET DATA: UID
                      ApduCase{"FF CA 00 00 07", "04 a2 2b 6a 3c 5d 80 90 00"},
                      ApduCase{"FF CA 00 00 04", "6c 07"},  // Le too short
                      ApduCase{"FF CA 01 00 00", "6a 81"},  // ATS: not supported
                      ApduCase{"FF B0 00 00 10", "04 a2 2b 05 6a 3c 5d 80 8b 48 00 00 e1 10 12 00 90 00"},
                      ApduCase{"FF B0 00 04 10", "03 00 fe 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00"},
                      ApduCase{"FF B0 00 04 04", "03 00 fe 00 90 00"},
                      ApduCase{"FF B0 00 2A 10", "00 05 00 00 ff ff ff ff 00 00 00 00 04 a2 2b 05 90 00"},  // roll-over
                      ApduCase{"FF B0 00 2D 10", "6a 82"},  // page 45: beyond
                      ApduCase{"FF B0 01 00 10", "6a 82"}, ApduCase{"FF D6 00 04 04 01 02 03 04", "90 00"},
                      ApduCase{"FF D6 00 27 04 01 02 03 04", "90 00"},              // last user page
                      ApduCase{"FF D6 00 2D 04 01 02 03 04", "63 00"},              // no such page
                      ApduCase{"FF D6 00 44 04 01 02 03 04", "63 00"},              // page 68
                      ApduCase{"FF D6 00 00 04 01 02 03 04", "63 00"},              // UID: read-only
                      ApduCase{"FF D6 00 04 03 01 02 03", "67 00"},                 // wrong length
                      ApduCase{"FF 00 52 FF FF", "90 00"},                          // reader command
                      ApduCase{"00 A4 04 00 07 D2 76 00 00 85 01 01 00", "6a 81"},  // SELECT: unknown
                      ApduCase{"FF 82 00 00 06 FF FF FF FF FF FF", "6a 81"}, ApduCase{"FF", "6a 81"}),
    [](const ::testing::TestParamInfo<ApduCase>& info) {
        std::string name = vtag::toHex(vtag::fromHex(info.param.command), "");
        return std::to_string(info.index) + "_" + name.substr(0, 10);
    });

TEST(Tag, WriteThenReadBack) {
    vtag::Tag tag;
    EXPECT_EQ(tx(tag, "FF D6 00 05 04 DE AD BE EF"), "90 00");
    EXPECT_EQ(tx(tag, "FF B0 00 05 04"), "de ad be ef 90 00");
    EXPECT_EQ(tag.page(5), (vtag::Page{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_EQ(tag.log().size(), 2u);
    EXPECT_EQ(toHex(tag.log()[0].command), "ff d6 00 05 04 de ad be ef");
    EXPECT_EQ(toHex(tag.log()[0].response), "90 00");
}

TEST(Tag, Layouts) {
    for (auto [type, pages, cc] : {std::tuple{vtag::TagType::Ntag213, 45u, "e1 10 12 00"},
                                   std::tuple{vtag::TagType::Ntag215, 135u, "e1 10 3e 00"},
                                   std::tuple{vtag::TagType::Ntag216, 231u, "e1 10 6d 00"}}) {
        vtag::Tag tag({type});
        EXPECT_EQ(tag.pageCount(), pages);
        EXPECT_EQ(toHex(tag.page(3)), cc);
        std::string last = toHex(Bytes{0xFF, 0xD6, 0x00, std::uint8_t(pages - 1), 0x04, 1, 2, 3, 4}, "");
        EXPECT_EQ(tx(tag, last), "90 00");
        std::string beyond = toHex(Bytes{0xFF, 0xB0, 0x00, std::uint8_t(pages), 0x10}, "");
        EXPECT_EQ(tx(tag, beyond), "6a 82");
    }
    EXPECT_EQ(vtag::parseTagType("ntag215"), vtag::TagType::Ntag215);
    EXPECT_FALSE(vtag::parseTagType("mifare"));
}

// The Ultralight kinds as their datasheets describe READ: the MF0ICU1 rolls
// over from page 0Fh to 00h; the MF0ICU2 takes start pages up to 2Bh, rolls
// over from 2Bh to 00h and never shows its key pages 2Ch to 2Fh. Both leave
// the factory with page 3 (OTP) and the user memory 00; nfcFormat gives them
// the container and the empty message.
TEST(Tag, UltralightKinds) {
    struct Row {
        const char* name;
        vtag::TagType type;
        std::size_t pages;
        const char* cc;
        const char* lastRead;  // READ of the last page READ takes
        const char* beyond;    // READ of the page after it
        const char* cardName;  // ATR bytes 13 and 14
    } rows[] = {
        {"ultralight", vtag::TagType::Ultralight, 16, "e1 10 06 00", "FF B0 00 0F 10", "FF B0 00 10 10", "00 03"},
        {"ultralight-c", vtag::TagType::UltralightC, 48, "e1 10 12 00", "FF B0 00 2B 10", "FF B0 00 2C 10", "00 3a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vtag::parseTagType(row.name), row.type);
        EXPECT_EQ(vtag::tagTypeName(row.type), row.name);
        vtag::Tag blank({row.type});
        EXPECT_EQ(toHex(blank.page(3)), "00 00 00 00");
        EXPECT_EQ(toHex(blank.dataArea()).substr(0, 8), "00 00 00");
        vtag::Config formatted{row.type};
        formatted.nfcFormat = true;
        vtag::Tag tag(formatted);
        EXPECT_EQ(tag.pageCount(), row.pages);
        EXPECT_EQ(toHex(tag.page(3)), row.cc);
        EXPECT_EQ(toHex(tag.dataArea()).substr(0, 8), "03 00 fe");
        const std::string rolled = tx(tag, row.lastRead);
        EXPECT_EQ(rolled.substr(12),
                  toHex(tag.page(0)) + " " + toHex(tag.page(1)) + " " + toHex(tag.page(2)) + " 90 00")
            << "rolls over to page 0";
        EXPECT_EQ(tx(tag, row.beyond), "6a 82");
        EXPECT_EQ(toHex(vtag::atrOf(row.type)).substr(13 * 3, 5), row.cardName);
    }
}

TEST(Tag, LockControlLayout) {
    for (auto [type, tlv] :
         {std::pair{vtag::TagType::Ntag213, "01 03 a0 0c 34"}, std::pair{vtag::TagType::Ntag216, "01 03 e8 18 66"},
          std::pair{vtag::TagType::UltralightC, "01 03 a0 10 44"}}) {
        vtag::Config config{type};
        config.lockControl = true;
        vtag::Tag tag(config);
        EXPECT_EQ(toHex(tag.dataArea()).substr(0, 3 * 8 - 1), std::string(tlv) + " 03 00 fe");
        EXPECT_EQ(tag.ndefUri(), std::nullopt) << "an empty message";
    }
    vtag::Config ultralight{vtag::TagType::Ultralight};
    ultralight.lockControl = true;
    EXPECT_THROW(vtag::Tag{ultralight}, std::invalid_argument) << "no dynamic lock bytes to name";
}

TEST(Tag, CustomUid) {
    vtag::Config config;
    config.uid = fromHex("DEADBEEF");
    vtag::Tag tag(config);
    EXPECT_EQ(tx(tag, "FF CA 00 00 00"), "de ad be ef 90 00");
}

TEST(Ndef, DecodesWhatTheServiceWrites) {
    for (std::string text :
         std::vector<std::string>{"abc", "", "example.com/x", "\xe4\xb8\xad\xe6\x96\x87", std::string(249, 'a')}) {
        vtag::Tag tag({vtag::TagType::Ntag216});  // room for 249 bytes
        for (const Bytes& c : pageCommands(text)) ASSERT_EQ(toHex(*tag.transmit(c)), "90 00");
        auto rec = tag.uriRecord();
        ASSERT_TRUE(rec) << text;
        EXPECT_EQ(rec->code, 0x04);
        EXPECT_EQ(rec->rest, text);
        EXPECT_EQ(tag.ndefUri(), "https://" + text);
    }
}

TEST(Ndef, LongTextOnNtag213) {
    // 249 bytes need pages 4 to 68; an NTAG213 has 45 pages: the rest is refused.
    vtag::Tag tag;
    auto cmds = pageCommands(std::string(249, 'a'));
    ASSERT_EQ(cmds.size(), 65u);
    for (std::size_t i = 0; i < cmds.size(); ++i)
        EXPECT_EQ(toHex(*tag.transmit(cmds[i])), i + 4 < 45 ? "90 00" : "63 00") << "page " << i + 4;
    EXPECT_FALSE(tag.ndefUri());
}

TEST(Ndef, WorkedExampleAbc) {
    auto cmds = pageCommands("abc");
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(toHex(cmds[2]), "ff d6 00 06 04 62 63 fe 00");
}

TEST(Ndef, Decoding) {
    EXPECT_EQ(vtag::decodeNdefUri(fromHex("03 08 D1 01 04 55 04 61 62 63 FE")), "https://abc");
    // NULL TLVs and a lock control TLV before the message.
    EXPECT_EQ(vtag::decodeNdefUri(fromHex("00 00 01 03 A0 0C 34 03 08 D1 01 04 55 01 61 62 63 FE")), "http://www.abc");
    // Long record (SR clear) with an ID field.
    EXPECT_EQ(vtag::decodeNdefUri(fromHex("03 0B C9 01 00 00 00 02 01 55 AA 00 78 FE")), "x");
    // Three-byte TLV length.
    EXPECT_EQ(vtag::decodeNdefUri(fromHex("03 FF 00 06 D1 01 02 55 02 79 FE")), "https://www.y");
    EXPECT_EQ(vtag::decodeNdefUri(fromHex("03 06 D1 01 02 55 03 7A")), "http://z");
    EXPECT_FALSE(vtag::decodeNdefUri(fromHex("03 00 FE")));                          // empty message
    EXPECT_FALSE(vtag::decodeNdefUri(fromHex("FE 03 08 D1 01 04 55 04 61 62 63")));  // after terminator
    EXPECT_FALSE(vtag::decodeNdefUri(fromHex("03 07 D1 01 03 54 02 65 6E FE")));     // text record
    EXPECT_FALSE(vtag::decodeNdefUri(fromHex("03 20 D1 01 04 55 04 61")));           // truncated
    EXPECT_FALSE(vtag::decodeNdefUri(Bytes(16, 0)));
    EXPECT_EQ(vtag::uriPrefix(0x00), "");
    EXPECT_EQ(vtag::uriPrefix(0x02), "https://www.");
    EXPECT_EQ(vtag::uriPrefix(0x23), "urn:nfc:");
    EXPECT_EQ(vtag::uriPrefix(0x24), "");
}

struct MessageRow {
    const char* name;
    const char* area;
    std::optional<const char*> message;  // none: no message found
};
void PrintTo(const MessageRow& row, std::ostream* os) { *os << row.name; }

class NdefMessages : public ::testing::TestWithParam<MessageRow> {};

// The whole message's bytes, whatever its records, for tests that compare a
// written message byte for byte.
TEST_P(NdefMessages, AreTheFirstMessageTlvsValue) {
    const MessageRow& row = GetParam();
    const std::optional<Bytes> message = vtag::decodeNdefMessage(fromHex(row.area));
    if (!row.message) {
        EXPECT_FALSE(message) << toHex(*message);
    } else {
        ASSERT_TRUE(message);
        EXPECT_EQ(toHex(*message), toHex(fromHex(*row.message)));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NdefMessages,
                         ::testing::Values(MessageRow{"TwoRecords", "03 0A 91 01 01 55 04 51 01 01 55 05 FE",
                                                      "91 01 01 55 04 51 01 01 55 05"},
                                           MessageRow{"EmptyMessage", "03 00 FE", ""},
                                           // NULL TLVs, a lock control TLV and a proprietary TLV passed over.
                                           MessageRow{"AfterOtherTlvs", "00 01 03 A0 0C 34 FD 02 AA BB 03 03 D0 00 00",
                                                      "D0 00 00"},
                                           // Three-byte length; the bytes after the message are not its own.
                                           MessageRow{"ThreeByteLength", "03 FF 00 03 D0 00 00 FE 00", "D0 00 00"},
                                           MessageRow{"AfterTerminator", "FE 03 03 D0 00 00", std::nullopt},
                                           MessageRow{"LengthPastArea", "03 04 D0 00 00", std::nullopt},
                                           MessageRow{"OtherTlvPastArea", "01 05 A0 0C 34 03 00", std::nullopt},
                                           MessageRow{"ThreeByteLengthCut", "03 FF 00", std::nullopt},
                                           MessageRow{"TypeWithoutLength", "00 00 03", std::nullopt},
                                           MessageRow{"OnlyNullTlvs", "00 00 00 00", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scripts, GetDataAnswers) {
    vtag::Tag tag;
    for (const char* answer : {"90 00", "6a 81", "01 02 63 00"}) {
        tag.setGetDataResponse(fromHex(answer));
        EXPECT_EQ(tx(tag, "FF CA 00 00 00"), answer);
    }
    tag.setGetDataResponse(std::nullopt);
    EXPECT_EQ(tx(tag, "FF CA 00 00 00"), "04 a2 2b 6a 3c 5d 80 90 00");
}

TEST(Scripts, CapabilityContainer) {
    vtag::Tag tag;
    tag.setCapabilityContainer({0, 0, 0, 0});
    EXPECT_EQ(tx(tag, "FF B0 00 03 04"), "00 00 00 00 90 00");
    tag.setCapabilityContainer({0xE2, 0x10, 0x12, 0x00});
    EXPECT_EQ(tx(tag, "FF B0 00 03 04"), "e2 10 12 00 90 00");
}

TEST(Scripts, RefusedPageIsNotWritten) {
    vtag::Tag tag;
    tag.refusePage(6);
    EXPECT_EQ(tx(tag, "FF D6 00 05 04 01 01 01 01"), "90 00");
    EXPECT_EQ(tx(tag, "FF D6 00 06 04 02 02 02 02"), "63 00");
    EXPECT_EQ(tx(tag, "FF D6 00 07 04 03 03 03 03"), "90 00");
    EXPECT_EQ(toHex(tag.page(6)), "00 00 00 00");
    tag.clearScripts();
    EXPECT_EQ(tx(tag, "FF D6 00 06 04 02 02 02 02"), "90 00");
}

TEST(Scripts, LiftAfterN) {
    vtag::Tag tag;
    tag.liftAfter(2);
    EXPECT_FALSE(tag.exchange(fromHex("FF CA 00 00 00")).lift);
    auto second = tag.exchange(fromHex("FF D6 00 04 04 01 02 03 04"));
    EXPECT_EQ(toHex(*second.response), "90 00");  // answered, then lifted
    EXPECT_TRUE(second.lift);
    EXPECT_TRUE(tag.log().back().liftedAfter);
    EXPECT_FALSE(tag.exchange(fromHex("FF CA 00 00 00")).lift);  // once only
}

TEST(Scripts, LiftBeforeAnswering) {
    vtag::Tag tag;
    tag.liftAfter(0);
    auto r = tag.exchange(fromHex("FF D6 00 05 04 01 02 03 04"));
    EXPECT_FALSE(r.response);
    EXPECT_TRUE(r.lift);
    EXPECT_EQ(toHex(tag.page(5)), "00 00 00 00");  // not applied
    ASSERT_EQ(tag.log().size(), 1u);
    EXPECT_TRUE(tag.log()[0].dropped);
}

TEST(Scripts, Hook) {
    vtag::Tag tag;
    tag.setHook([&](std::span<const std::uint8_t> c) -> std::optional<Bytes> {
        if (c.size() > 1 && c[1] == 0xB0) return Bytes{0x69, 0x82};
        return std::nullopt;
    });
    EXPECT_EQ(tx(tag, "FF B0 00 04 10"), "69 82");
    EXPECT_EQ(tx(tag, "FF CA 00 00 00"), "04 a2 2b 6a 3c 5d 80 90 00");
}

TEST(Notifications, ChangeReportedOnceAtSessionEnd) {
    vtag::Tag tag;
    std::vector<std::optional<std::string>> changes;
    tag.onChange([&](const std::optional<std::string>& uri) { changes.push_back(uri); });
    for (const Bytes& c : pageCommands("example.com/x")) tag.transmit(c);
    EXPECT_TRUE(changes.empty());
    tag.transmit(fromHex("FF 00 52 FF FF"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], "https://example.com/x");
    // The same content again: no new report. Another one: reported at the
    // next session end (reset from the reader).
    for (const Bytes& c : pageCommands("example.com/x")) tag.transmit(c);
    tag.sessionEnd();
    EXPECT_EQ(changes.size(), 1u);
    for (const Bytes& c : pageCommands("b")) tag.transmit(c);
    tag.sessionEnd();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], "https://b");
}

// READ BINARY as each reader behaviour passes it on; every other command as
// the tag answers it.
struct ReaderCase {
    const char* name;
    vtag::ReaderBehaviour reader;
    const char* command;
    const char* response;
};
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderBehaviours : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderBehaviours, AnswerReadBinaryAsTheReaderDoes) {
    vtag::Config config;
    config.reader = GetParam().reader;
    vtag::Tag tag(config);
    EXPECT_EQ(tx(tag, GetParam().command), GetParam().response);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderBehaviours,
    ::testing::Values(
        ReaderCase{"OnePageWhateverLe", vtag::ReaderBehaviour::OnePagePerRead, "FF B0 00 03 10", "e1 10 12 00 90 00"},
        ReaderCase{"OnePageForLe04", vtag::ReaderBehaviour::OnePagePerRead, "FF B0 00 04 04", "03 00 fe 00 90 00"},
        ReaderCase{"OnePageForLe00", vtag::ReaderBehaviour::OnePagePerRead, "FF B0 00 04 00", "03 00 fe 00 90 00"},
        ReaderCase{"OnePageBeyondTheTag", vtag::ReaderBehaviour::OnePagePerRead, "FF B0 00 2D 10", "6a 82"},
        ReaderCase{"OnePageWritesAsEver", vtag::ReaderBehaviour::OnePagePerRead, "FF D6 00 04 04 01 02 03 04", "90 00"},
        ReaderCase{"Le04Read", vtag::ReaderBehaviour::PageLengthOnly, "FF B0 00 04 04", "03 00 fe 00 90 00"},
        ReaderCase{"Le10Refused", vtag::ReaderBehaviour::PageLengthOnly, "FF B0 00 03 10", "67 00"},
        ReaderCase{"Le08Refused", vtag::ReaderBehaviour::PageLengthOnly, "FF B0 00 04 08", "67 00"},
        ReaderCase{"Le04UidStillRead", vtag::ReaderBehaviour::PageLengthOnly, "FF CA 00 00 00",
                   "04 a2 2b 6a 3c 5d 80 90 00"},
        ReaderCase{"StandardFourPages", vtag::ReaderBehaviour::Standard, "FF B0 00 04 08",
                   "03 00 fe 00 00 00 00 00 90 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderBehaviours, NamesRoundTrip) {
    for (auto behaviour : {vtag::ReaderBehaviour::Standard, vtag::ReaderBehaviour::OnePagePerRead,
                           vtag::ReaderBehaviour::PageLengthOnly}) {
        EXPECT_EQ(vtag::parseReaderBehaviour(vtag::readerBehaviourName(behaviour)), behaviour);
    }
    EXPECT_EQ(vtag::parseReaderBehaviour("acr122u"), std::nullopt);
}
