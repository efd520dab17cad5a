// Type 4 tags end to end: the service binary, a private pcscd with the virtual
// reader and the virtual tag playing an ISO 14443-4 card with (or without) the
// NDEF application, real sockets. What the tag holds is read from its NDEF
// file after each request.
#include <gtest/gtest.h>

#include <set>

#include "lifted_write.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
const std::string kUid = R"({"code":200,"sid":"04A22B6A3C5D80"})";
std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }
std::string uriReply(const std::string& uri) { return R"({"code":200,"uri":")" + uri + R"("})"; }

// The NDEF file holding the message of the URI "https://" + text: NLEN, then
// one URI record, short up to a 255-byte payload and a long record (SR clear,
// four-byte payload length) beyond.
vtag::Bytes ndefFileOf(const std::string& text) {
    const std::size_t payload = text.size() + 1;
    const bool shortRecord = payload <= 0xFF;
    vtag::Bytes message{static_cast<std::uint8_t>(shortRecord ? 0xD1 : 0xC1), 0x01};
    for (int shift = shortRecord ? 0 : 24; shift >= 0; shift -= 8) {
        message.push_back(static_cast<std::uint8_t>(payload >> shift));
    }
    message.push_back(0x55);
    message.push_back(0x04);
    for (char c : text) message.push_back(static_cast<std::uint8_t>(c));
    vtag::Bytes file;
    file.reserve(message.size() + 2);
    file.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    file.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    for (std::uint8_t byte : message) file.push_back(byte);
    return file;
}
// The NDEF file's bytes that NLEN announces, NLEN included.
vtag::Bytes announced(const vtag::Bytes& file) {
    const std::size_t n = std::size_t{file[0]} << 8 | file[1];
    return vtag::Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), 2 + n)));
}

vtag::Config type4(std::function<void(vtag::Type4Settings&)> change = {}) {
    vtag::Config config;
    config.type = vtag::TagType::Type4;
    if (change) change(config.type4);
    return config;
}

// Each row: a card, a write of "new.example/type4" (a 22-byte message) over the message of
// "old.example/kept", then a read. The UID route reads the card as ever.
struct CardRow {
    const char* name;
    vtag::Config tag;
    std::string writeReply;
    std::string readReply;  // after the write
};
void PrintTo(const CardRow& row, std::ostream* os) { *os << row.name; }

class Type4Cards : public ::testing::TestWithParam<CardRow> {};

TEST_P(Type4Cards, WriteReadAndUid) {
    const CardRow& row = GetParam();
    RigOptions options;
    options.tag = row.tag;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    r.tag().setNdefFile(ndefFileOf("old.example/kept"));
    const vtag::Bytes before = r.tag().ndefFile();
    r.tag().clearLog();

    EXPECT_EQ(http.postForm("/writenfc", {{"data", "new.example/type4"}}).body, row.writeReply) << r.diagnostics();
    const auto writeLog = r.tag().log();
    if (row.writeReply == kWritten) {
        EXPECT_EQ(announced(r.tag().ndefFile()), ndefFileOf("new.example/type4"));
    } else {
        EXPECT_EQ(r.tag().ndefFile(), before) << "nothing written";
        for (const auto& e : writeLog) {
            EXPECT_NE(e.command[1], 0xD6) << vtag::toHex(e.command);
        }
    }
    // Every read and update within the container's limits.
    for (const auto& e : writeLog) {
        if (e.command[1] == 0xB0) {
            EXPECT_LE(e.command[4], row.tag.type4.mle) << vtag::toHex(e.command);
        }
        if (e.command[1] == 0xD6) {
            EXPECT_LE(e.command[4], std::max<std::size_t>(row.tag.type4.mlc, 2));
        }
    }
    EXPECT_EQ(http.get("/readnfc").body, row.readReply);
    EXPECT_EQ(http.get("/getnfcid").body, kUid);
    EXPECT_NE(service.stdoutText().find("\tatr: 3b 81 80 01 80 80\nCard: ISO 14443-4 card\n"), std::string::npos)
        << service.stdoutText();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Type4Cards,
    ::testing::Values(CardRow{"Type4", type4(), kWritten, uriReply("https://new.example/type4")},
                      CardRow{"LargerLimits", type4([](auto& s) { s.mle = 0x00F6, s.mlc = 0x00F6; }), kWritten,
                              uriReply("https://new.example/type4")},
                      CardRow{"OneByteChunks", type4([](auto& s) { s.mle = 0x000F, s.mlc = 0x0001; }), kWritten,
                              uriReply("https://new.example/type4")},
                      CardRow{"ReadOnly", type4([](auto& s) { s.writeAccess = 0xFF; }), errorReply("tag is read-only"),
                              uriReply("https://old.example/kept")},
                      // A version 1.0 tag: only version 1.0's application name, and 6A 86 to
                      // the file SELECTs of version 2.0 (P2 0C).
                      CardRow{"MappingVersionOne", type4([](auto& s) { s.version = 0x10; }), kWritten,
                              uriReply("https://new.example/type4")},
                      CardRow{"MappingVersionThree", type4([](auto& s) { s.version = 0x30; }),
                              errorReply("unsupported NDEF mapping version 3.0"),
                              errorReply("unsupported NDEF mapping version 3.0")},
                      // NLEN and 21 bytes: room for the old message alone.
                      CardRow{"TooSmall", type4([](auto& s) { s.size = 0x0017; }),
                              errorReply("data too long for this tag: 22 bytes, the tag holds 21"),
                              uriReply("https://old.example/kept")},
                      CardRow{"WithoutNdefApplication",
                              [] {
                                  vtag::Config c;
                                  c.type = vtag::TagType::Iso14443Part4;
                                  return c;
                              }(),
                              errorReply("unsupported card: ISO 14443-4 card without an NDEF application"),
                              errorReply("unsupported card: ISO 14443-4 card without an NDEF application")}),
    [](const auto& info) { return std::string(info.param.name); });

// A long message (a long record: NLEN over 255) on a larger NDEF file, in
// updates of 16 bytes and reads of 32, read back by the service and from the
// file; one byte more than the file holds is refused.
TEST(Type4Long, LongRecordIsWrittenInChunksAndReadBack) {
    RigOptions options;
    options.tag = type4([](auto& s) { s.size = 0x0200; });  // NLEN and 510 message bytes
    Rig r(options);
    r.startService();
    HttpClient http;
    const std::string text = "example.com/" + std::string(388, 'l');  // a 408-byte message
    r.tag().clearLog();

    EXPECT_EQ(http.postForm("/writenfc", {{"data", text}}).body, kWritten) << r.diagnostics();

    EXPECT_EQ(announced(r.tag().ndefFile()), ndefFileOf(text));
    std::size_t updates = 0, reads = 0;
    for (const auto& e : r.tag().log()) {
        updates += e.command[1] == 0xD6;
        reads += e.command[1] == 0xB0;
    }
    // NLEN twice and 26 updates of the message; the container, 13 reads of the
    // message, NLEN.
    EXPECT_EQ(updates, 2u + 26u);
    EXPECT_EQ(reads, 1u + 13u + 1u);
    EXPECT_EQ(http.get("/readnfc").body, uriReply("https://" + text));
    // 503 text bytes make a 511-byte message.
    EXPECT_EQ(http.postForm("/writenfc", {{"data", std::string(503, 'm')}}).body,
              errorReply("data too long for this tag: 511 bytes, the tag holds 510"));
    EXPECT_EQ(announced(r.tag().ndefFile()), ndefFileOf(text));
}

// What the NDEF file announces after a write that may have been torn.
using State = lifted::LiftState;
using lifted::name;

// The card is lifted after each APDU of a 100-byte write in turn, over a card
// that holds an old message. Whatever the point, the NDEF file announces the
// old message, an empty one or the whole new one, and the reply is a failure
// unless it holds the new one.
TEST(Type4Tear, CardLiftedAfterEachApduLeavesOldEmptyOrNewMessage) {
    RigOptions options;
    options.tag = type4();
    Rig r(options);
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    const std::string oldText = "old.example/kept";
    const std::string newText = "new.example/" + std::string(88, 'n');  // a 105-byte message
    const vtag::Bytes fresh = ndefFileOf(newText);
    const vtag::Bytes old = ndefFileOf(oldText);
    // The application, container and NDEF file selects and the container read
    // (4), NLEN 00 00, the message in 7 updates of 16 bytes (MLc 0x10), its 4
    // reads of 32 (MLe 0x20), NLEN, NLEN's read.
    const std::size_t apdus = 4 + 1 + 7 + 4 + 1 + 1;
    const std::size_t nlenAt = apdus - 1;  // the APDU that writes the real length

    std::set<State> seen;
    for (std::size_t n = 0; n <= apdus; ++n) {
        SCOPED_TRACE("lifted after APDU " + std::to_string(n));
        r.tag().resetMemory();
        r.tag().setNdefFile(old);
        r.tag().clearLog();
        r.tag().liftAfter(n);
        const std::string body = http.postForm("/writenfc", {{"data", newText}}).body;
        const vtag::Bytes now = announced(r.tag().ndefFile());
        const State state = now == old                       ? State::OldMessage
                            : now == fresh                   ? State::NewMessage
                            : now == vtag::Bytes{0x00, 0x00} ? State::EmptyMessage
                                                             : State::Other;
        seen.insert(state);

        lifted::expectOldEmptyOrNew(r.tag(), state, body, n, apdus, oldText, newText, vtag::toHex(r.tag().ndefFile()));
        if (n < nlenAt) {
            EXPECT_NE(state, State::NewMessage) << "NLEN before its turn";
        }
        if (n >= nlenAt) {
            EXPECT_EQ(state, State::NewMessage) << name(state);
        }
        ASSERT_TRUE(lifted::putBackAfterLift(r, n));
    }
    lifted::expectAllThreeAndWritesGoOn(seen, r, http);
}

// A chunk that the card acknowledges but does not keep: the read-back finds
// it, and NLEN stays 00 00.
TEST(Type4Tear, ChunkAcknowledgedNotKeptFailsTheWriteAndLeavesAnEmptyMessage) {
    RigOptions options;
    options.tag = type4();
    Rig r(options);
    r.startService();
    HttpClient http;
    r.tag().setNdefFile(ndefFileOf("old.example/kept"));
    // The second update of the message (offset 18) is acknowledged only.
    r.tag().setHook([](std::span<const std::uint8_t> cmd) -> std::optional<vtag::Bytes> {
        if (cmd.size() > 5 && cmd[1] == 0xD6 && cmd[2] == 0x00 && cmd[3] == 18) return vtag::Bytes{0x90, 0x00};
        return std::nullopt;
    });

    const std::string body = http.postForm("/writenfc", {{"data", "new.example/" + std::string(30, 'k')}}).body;

    // The old message's bytes are the new one's up to offset 19 ("new.example/k"
    // over "old.example/k"): the first that differs lies at offset 20.
    EXPECT_TRUE(body.starts_with(R"({"code":500,"error":"寫入失敗: file E1 04 reads back )")) << body;
    EXPECT_TRUE(body.ends_with(R"( at offset 20"})")) << body;
    EXPECT_EQ(announced(r.tag().ndefFile()), (vtag::Bytes{0x00, 0x00}));
    EXPECT_EQ(http.get("/readnfc").body, uriReply(""));
}

}  // namespace
