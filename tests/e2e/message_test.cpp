// GET /ndef and POST /ndef end to end: the service binary, a private pcscd with
// the virtual reader, the virtual tag playing each kind of tag the routes
// carry, real sockets. What a write left on the tag is read by the tag's own
// decoder; the capacity the service reports is checked against the tag's
// layout, and a message of exactly that size against the tag.
#include <gtest/gtest.h>

#include <functional>

#include "ndef_messages.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;
using namespace ndefmsg;

struct KindRow {
    const char* name;
    vtag::Config tag;
    std::string type;  // tag.type as GET /ndef gives it
    // The bytes the tag's layout has for the message TLV (the container's
    // data area, the NDEF file less NLEN, the NDEF sectors' data blocks), and
    // the TLV's own bytes around a message over 254 bytes (T, FF, two length
    // bytes; none in a Type 4 file, whose NLEN lies outside the room).
    std::size_t room;
    std::size_t tlvBytes;
};
void PrintTo(const KindRow& row, std::ostream* os) { *os << row.name; }

vtag::Config kind(vtag::TagType type, std::function<void(vtag::Config&)> change = {}) {
    vtag::Config config;
    config.type = type;
    config.atr = vtag::atrOf(type);
    if (change) change(config);
    return config;
}

// The data area a Type 2 tag's container announces (its byte 2, in 8-byte units).
std::size_t containerArea(vtag::TagType type) { return std::size_t{vtag::layoutOf(type).cc[2]} * 8; }

std::string readReply(const Bytes& message, std::size_t capacity, const std::string& type, bool writable) {
    return R"({"code":200,"message":")" + base64(message) + R"(","serialNumber":")" + kSerial +
           R"(","tag":{"capacity":)" + std::to_string(capacity) + R"(,"type":")" + type + R"(","writable":)" +
           (writable ? "true" : "false") + "}}";
}

class WholeMessageKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(WholeMessageKinds, AreWrittenReadAndRefusedUpToTheirCapacity) {
    const KindRow& row = GetParam();
    RigOptions options;
    options.tag = row.tag;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const std::size_t capacity = row.room - row.tlvBytes;
    const Bytes rich = richMessage();
    ASSERT_LE(rich.size(), capacity);

    // A new tag holds a message of no records, which overwrite=false writes over.
    EXPECT_EQ(http.get("/ndef").body, readReply({}, capacity, row.type, true)) << r.diagnostics();
    EXPECT_EQ(post(http, "/ndef?overwrite=false", rich).body, written()) << service.stdoutText();
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), rich);
    EXPECT_EQ(http.get("/ndef").body, readReply(rich, capacity, row.type, true));

    struct Refusal {
        const char* name;
        std::string target;
        Bytes message;
        std::string error;
        bool beforeTheCard;
    };
    const Refusal refusals[] = {
        {"overwrite=false over records", "/ndef?overwrite=false", textMessage("new"), "tag holds a message", false},
        {"one byte over the capacity", "/ndef", sizedMessage(capacity + 1),
         "data too long for this tag: " + std::to_string(capacity + 1 + row.tlvBytes) + " bytes, the tag holds " +
             std::to_string(row.room),
         false},
        // The first record without MB.
        {"malformed",
         "/ndef",
         {0x11, 0x01, 0x00, 'T'},
         "NDEF message malformed: first record without MB at byte 0",
         true},
        {"a record past the end",
         "/ndef",
         {0xD1, 0x01, 0x09, 'T', 0x02},
         "NDEF message malformed: record runs past the message at byte 5",
         true},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const Bytes before = r.tag().memory();
        r.tag().clearLog();
        EXPECT_EQ(post(http, refusal.target, refusal.message).body, failure(refusal.error)) << service.stdoutText();
        EXPECT_EQ(r.tag().memory(), before);
        EXPECT_FALSE(wroteAny(r.tag()));
        if (refusal.beforeTheCard) {
            EXPECT_EQ(r.tag().apduCount(), 0u) << "the card was used";
        }
    }
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), rich);

    // A message of exactly the capacity fills the room.
    const Bytes full = sizedMessage(capacity);
    EXPECT_EQ(post(http, "/ndef", full).body, written()) << service.stdoutText();
    EXPECT_EQ(vtag::decodeNdefMessage(r.tag().dataArea()), full);
    EXPECT_EQ(http.get("/ndef").body, readReply(full, capacity, row.type, true));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WholeMessageKinds,
    ::testing::Values(
        KindRow{"Ntag215", kind(vtag::TagType::Ntag215), "type2", containerArea(vtag::TagType::Ntag215), 4},
        KindRow{"Ntag216", kind(vtag::TagType::Ntag216), "type2", containerArea(vtag::TagType::Ntag216), 4},
        // An NDEF file of 512 bytes: NLEN and 510 message bytes.
        KindRow{"Type4", kind(vtag::TagType::Type4, [](auto& c) { c.type4.size = 0x0200; }), "type4", 0x0200 - 2, 0},
        // Sectors 1 to 15, three data blocks of 16 bytes each.
        KindRow{"Classic1k", kind(vtag::TagType::Classic1k), "classic", 15 * 3 * 16, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// What GET /ndef answers for tags it cannot write to or whose message it
// cannot read; none of them is written.
struct ReadRow {
    const char* name;
    vtag::Config tag;
    std::function<void(vtag::Tag&)> setUp;
    std::string body;
};
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class WholeMessageReads : public ::testing::TestWithParam<ReadRow> {};

TEST_P(WholeMessageReads, AnswerTheMessageOrWhyNot) {
    const ReadRow& row = GetParam();
    RigOptions options;
    options.tag = row.tag;
    Rig r(options);
    if (row.setUp) row.setUp(r.tag());
    auto& service = r.startService();
    HttpClient http;
    r.tag().clearLog();

    EXPECT_EQ(http.get("/ndef").body, row.body) << service.stdoutText();
    EXPECT_FALSE(wroteAny(r.tag()));
}

INSTANTIATE_TEST_SUITE_P(
    Tags, WholeMessageReads,
    ::testing::Values(ReadRow{"UltralightFactoryBlank",
                              kind(vtag::TagType::Ultralight),
                              {},
                              failure("unsupported card: MIFARE Ultralight family without an NFC format")},
                      // The second record carries MB again.
                      ReadRow{"DamagedSecondMb", kind(vtag::TagType::Ntag213),
                              [](vtag::Tag& tag) {
                                  putDataArea(tag, tagged({0x91, 0x01, 0x00, 'T', 0xD1, 0x01, 0x00, 'T'}));
                              },
                              failure("NDEF message damaged: MB on a later record at byte 4")},
                      // A payload of 9 bytes in a message of 5.
                      ReadRow{"DamagedRecordPastTheEnd", kind(vtag::TagType::Ntag213),
                              [](vtag::Tag& tag) {
                                  putDataArea(tag, tagged({0xD1, 0x01, 0x09, 'T', 0x02}));
                              },
                              failure("NDEF message damaged: record runs past the message at byte 5")},
                      ReadRow{"NoMessageTlv", kind(vtag::TagType::Ntag213),
                              [](vtag::Tag& tag) { putDataArea(tag, {0xFE}); }, failure("no NDEF message on the tag")},
                      // NLEN and 254 message bytes; written never.
                      ReadRow{"ReadOnlyType4", kind(vtag::TagType::Type4, [](auto& c) { c.type4.writeAccess = 0xFF; }),
                              [](vtag::Tag& tag) {
                                  const Bytes message = textMessage("kept");
                                  Bytes file{0x00, static_cast<std::uint8_t>(message.size())};
                                  file.insert(file.end(), message.begin(), message.end());
                                  tag.setNdefFile(file);
                              },
                              readReply(textMessage("kept"), 254, "type4", false)},
                      // Its NDEF sectors' General Purpose Byte (43: write access
                      // 11b) and access bits deny writing, and a write is refused
                      // "tag is read-only": not writable, as a Type 2 or Type 4
                      // tag's container would say.
                      ReadRow{"ReadOnlyClassic1k",
                              kind(vtag::TagType::Classic1k,
                                   [](auto& c) { c.classicFormat = vtag::ClassicFormat::ReadOnly; }),
                              {},
                              readReply({}, 15 * 3 * 16 - 4, "classic", false)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
