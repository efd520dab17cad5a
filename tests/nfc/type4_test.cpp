// Type 4 tags over the scripted PC/SC service: the commands of the write and
// the read in their order, chunks as the capability container's MLe and MLc
// allow, the refusals before the NDEF file is touched, and a write the tag
// does not keep. What the tag holds afterwards is taken from the scripted
// card's NDEF file.
#include "fake_pcsc.hpp"
#include "nfc/bytes_text.hpp"
#include "nfc/card_kind.hpp"
#include "nfc/card_session.hpp"
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef_tag.hpp"
#include "nfc/type4/type4_tag.hpp"

#include <gtest/gtest.h>

#include <map>

namespace nfc::test {
namespace {

// An ISO 14443-4 card's ATR (no storage-card part): 3B 8n 80 01, the
// historical bytes, TCK.
const Bytes kIsoAtr{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
const Bytes kOk{0x90, 0x00};
const Bytes kSelectApplication{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
const Bytes kSelectContainer{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03};
const Bytes kSelectNdef{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x04};
const Bytes kReadContainer{0x00, 0xB0, 0x00, 0x00, 0x0F};
// Mapping version 1.0: the application's other name (no Le), files selected with P2 00.
const Bytes kSelectApplicationV1{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
const Bytes kSelectContainerV1{0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x03};
const Bytes kSelectNdefV1{0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x04};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A capability container file: CCLEN 000F, the mapping version, MLe, MLc,
// the NDEF File Control TLV 04 06 with file E1 04 of `size` bytes.
struct ContainerFields {
    std::uint8_t version = 0x20;
    std::uint16_t mle = 0x00FF;
    std::uint16_t mlc = 0x00FF;
    std::uint16_t size = 0x0100;
    std::uint8_t read = 0x00;
    std::uint8_t write = 0x00;
};
Bytes containerFile(const ContainerFields& c) {
    auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    return {0x00, 0x0F, c.version, hi(c.mle),  lo(c.mle),  hi(c.mlc), lo(c.mlc), 0x04,
            0x06, 0xE1, 0x04,      hi(c.size), lo(c.size), c.read,    c.write};
}

// A Type 4 tag as the scripted card: the NDEF application with the container
// E1 03 and the NDEF file E1 04, answering as the ISO 7816-4 commands are
// documented (6A 82 for an unknown file or application, 6B 00 for an offset
// beyond the file, 69 82 for an update of the container or of a file whose
// write access is not 00). `answers` overrides the answer of a command.
// `version1`: a tag of mapping version 1.0, whose application has version
// 1.0's name only and whose files are selected with P2 00 (6A 86 to P2 0C),
// answered with their FCI (6F: FCI template, 83: file identifier) before 90 00.
struct Type4Card {
    Bytes container = containerFile({});
    Bytes ndef = Bytes(0x100, 0x00);  // NLEN 00 00: an empty message
    bool version1 = false;
    std::map<Bytes, Reply> answers;
    std::optional<std::uint16_t> selected;

    Reply operator()(const Bytes& cmd) {
        if (auto it = answers.find(cmd); it != answers.end()) return it->second;
        if (cmd.size() >= 5 && cmd[1] == 0xA4 && cmd[2] == 0x04) {
            return answer(cmd == (version1 ? kSelectApplicationV1 : kSelectApplication) ? kOk : Bytes{0x6A, 0x82});
        }
        if (cmd.size() == 7 && cmd[1] == 0xA4 && cmd[2] == 0x00) {
            if (version1 && cmd[3] != 0x00) return answer({0x6A, 0x86});
            const std::uint16_t id = static_cast<std::uint16_t>(cmd[5] << 8 | cmd[6]);
            if (id != 0xE103 && id != 0xE104) return answer({0x6A, 0x82});
            selected = id;
            return answer(version1 ? Bytes{0x6F, 0x04, 0x83, 0x02, cmd[5], cmd[6], 0x90, 0x00} : kOk);
        }
        if (!selected) return answer({0x69, 0x86});
        Bytes& file = *selected == 0xE103 ? container : ndef;
        const std::size_t offset = std::size_t{cmd[2]} << 8 | cmd[3];
        if (cmd.size() == 5 && cmd[1] == 0xB0) {
            if (offset >= file.size()) return answer({0x6B, 0x00});
            const std::size_t count = std::min<std::size_t>(cmd[4], file.size() - offset);
            return answer(Bytes(file.begin() + offset, file.begin() + offset + count) + kOk);
        }
        if (cmd.size() > 5 && cmd[1] == 0xD6) {
            if (*selected == 0xE103 || container[14] != 0x00) return answer({0x69, 0x82});
            if (offset + cmd[4] > file.size()) return answer({0x6B, 0x00});
            std::copy(cmd.begin() + 5, cmd.end(), file.begin() + offset);
            return answer(kOk);
        }
        return answer({0x6D, 0x00});
    }

    // The message NLEN announces.
    Bytes message() const {
        const std::size_t n = std::size_t{ndef[0]} << 8 | ndef[1];
        return Bytes(ndef.begin() + 2, ndef.begin() + 2 + n);
    }
};

std::string traceOf(const Bytes& cmd, const std::optional<Bytes>& rsp) {
    std::string lines = decimalList(cmd) + "\nTransmit:\n\tc-apdu: " + hexSpaced(cmd) + "\n";
    if (rsp) lines += "\tr-apdu: " + hexSpaced(*rsp) + "\n";
    return lines;
}
Bytes update(std::size_t offset, const Bytes& data) {
    return Bytes{0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF),
                 static_cast<std::uint8_t>(data.size())} +
           data;
}
Bytes read(std::size_t offset, std::size_t length) {
    return {0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF),
            static_cast<std::uint8_t>(length)};
}

class Type4 : public ::testing::Test {
protected:
    Type4() {
        pcsc.cardStatus.atr = kIsoAtr;
        pcsc.respond = [this](const Bytes& cmd) { return card(cmd); };
    }
    FakePcsc pcsc;
    Type4Card card;
    Console console;
    CardSession session{pcsc, console.sink()};
};

TEST_F(Type4, WritesWithTheTraceOfEveryExchange) {
    card.container = containerFile({.mle = 0x0008, .mlc = 0x0006});
    card.ndef = Bytes{0x00, 0x03, 0xAA, 0xBB, 0xCC} + Bytes(0x100 - 5, 0x00);

    Result result = session.writeNfcCard("abc");

    ASSERT_EQ(result.error, std::nullopt);
    const Bytes message{0xD1, 0x01, 0x04, 0x55, 0x04, 'a', 'b', 'c'};
    EXPECT_EQ(card.message(), message);
    const std::vector<std::pair<Bytes, Bytes>> exchanges{
        {kSelectApplication, kOk},
        {kSelectContainer, kOk},
        {kReadContainer, containerFile({.mle = 0x0008, .mlc = 0x0006}) + kOk},
        {kSelectNdef, kOk},
        {update(0, {0x00, 0x00}), kOk},                         // NLEN: empty message
        {update(2, {0xD1, 0x01, 0x04, 0x55, 0x04, 'a'}), kOk},  // MLc 6
        {update(8, {'b', 'c'}), kOk},
        {read(2, 8), message + kOk},  // MLe 8
        {update(0, {0x00, 0x08}), kOk},
        {read(0, 2), Bytes{0x00, 0x08} + kOk},
    };
    std::string trace;
    std::vector<Bytes> commands;
    for (const auto& [cmd, rsp] : exchanges) {
        commands.push_back(cmd);
        trace += traceOf(cmd, rsp);
        if (cmd == kReadContainer) trace += "Tag data area: 254 bytes\n";
    }
    EXPECT_EQ(pcsc.commands, commands);
    const std::string text = console.text();
    const std::size_t card = text.find("Card: ISO 14443-4 card\n");
    ASSERT_NE(card, std::string::npos) << text;
    EXPECT_EQ(text.substr(card + 23), trace + "Done\n");
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

// Chunks from MLe and MLc, at most 255 bytes however large the limits, over
// messages short and long (a long record from a 255-byte URI on). The handler
// is called directly: the route's text limit does not reach such messages.
struct ChunkRow {
    const char* name;
    std::uint16_t mle;
    std::uint16_t mlc;
    std::size_t textBytes;
    std::size_t readChunk;
    std::size_t writeChunk;
};
void PrintTo(const ChunkRow& row, std::ostream* os) { *os << row.name; }

class Type4Chunks : public ::testing::TestWithParam<ChunkRow> {};

TEST_P(Type4Chunks, FollowTheContainersLimits) {
    const ChunkRow& row = GetParam();
    FakePcsc pcsc;
    Type4Card card;
    card.container = containerFile({.mle = row.mle, .mlc = row.mlc, .size = 0x0800});
    card.ndef = Bytes(0x800, 0xEE);
    pcsc.respond = [&](const Bytes& cmd) { return card(cmd); };
    Console console;
    const Sink sink = console.sink();
    const CardHandle handle{101, SCARD_PROTOCOL_T1};
    CardLink link(pcsc, handle, sink);
    const std::string text(row.textBytes, 'x');

    const Bytes message = uriMessage(text);
    Type4Tag tag(link, CardKind{"ISO 14443-4 card", CardKind::Handling::Type4});
    ASSERT_EQ(writeMessage(tag, message).error, std::nullopt);

    EXPECT_EQ(card.message(), message);
    // After the selects and the container read: NLEN 00 00, the message's
    // updates from offset 2, its reads, NLEN, NLEN's read; each cut into
    // chunks of the row's sizes.
    const Bytes nlen{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
    std::vector<Bytes> expected;
    auto updates = [&](std::size_t offset, const Bytes& bytes) {
        for (std::size_t done = 0; done < bytes.size(); done += row.writeChunk) {
            const std::size_t count = std::min(row.writeChunk, bytes.size() - done);
            expected.push_back(update(offset + done, Bytes(bytes.begin() + done, bytes.begin() + done + count)));
        }
    };
    auto reads = [&](std::size_t offset, std::size_t length) {
        for (std::size_t done = 0; done < length; done += row.readChunk) {
            expected.push_back(read(offset + done, std::min(row.readChunk, length - done)));
        }
    };
    updates(0, {0x00, 0x00});
    updates(2, message);
    reads(2, message.size());
    updates(0, nlen);
    reads(0, 2);
    EXPECT_EQ(std::vector<Bytes>(pcsc.commands.begin() + 4, pcsc.commands.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, Type4Chunks,
                         ::testing::Values(ChunkRow{"SmallLimits", 0x000F, 0x0005, 40, 15, 5},
                                           ChunkRow{"OneByteUpdates", 0x0010, 0x0001, 3, 16, 1},
                                           ChunkRow{"St25taLimits", 0x00F6, 0x00F6, 600, 246,
                                                    246},  // MLe = MLc = 246, as ST documents
                                           ChunkRow{"LimitsBeyondAShortApdu", 0x0100, 0x0400, 600, 255, 255},
                                           ChunkRow{"LongRecordAtTheEdge", 0x0040, 0x0020, 255, 64, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals before anything of the NDEF file is written; the write and the read
// give the same text unless the row says otherwise.
struct RefusalRow {
    const char* name;
    std::function<void(Type4Card&)> setUp;
    std::string textBytes;  // the write's text
    std::string writeError;
    std::string readError;  // empty: the read succeeds
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class Type4Refusals : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(Type4Refusals, LeaveTheNdefFileAsItWas) {
    const RefusalRow& row = GetParam();
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        FakePcsc pcsc;
        pcsc.cardStatus.atr = kIsoAtr;
        Type4Card card;
        row.setUp(card);
        const Bytes before = card.ndef;
        pcsc.respond = [&](const Bytes& cmd) { return card(cmd); };
        Console console;
        CardSession session(pcsc, console.sink());

        const Result result = write ? session.writeNfcCard(row.textBytes) : session.readNfcCard().result;

        if (write || !row.readError.empty()) {
            ASSERT_NE(result.error, std::nullopt);
            EXPECT_EQ(result.error->text, write ? row.writeError : row.readError);
            EXPECT_EQ(result.error->kind, ErrorKind::TagRefused);
        } else {
            EXPECT_EQ(result.error, std::nullopt);
        }
        EXPECT_EQ(card.ndef, before);
        for (const Bytes& cmd : pcsc.commands) EXPECT_NE(cmd[1], 0xD6) << hexSpaced(cmd);
        EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
    }
}

void container(Type4Card& card, ContainerFields fields) { card.container = containerFile(fields); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Type4Refusals,
    ::testing::Values(
        RefusalRow{"NoNdefApplication",
                   [](Type4Card& c) {
                       c.answers[kSelectApplication] = answer({0x6A, 0x82});
                   },
                   "abc", "unsupported card: ISO 14443-4 card without an NDEF application",
                   "unsupported card: ISO 14443-4 card without an NDEF application"},
        RefusalRow{"ApplicationSelectOtherwiseRefused",
                   [](Type4Card& c) {
                       c.answers[kSelectApplication] = answer({0x6E, 0x00});
                   },
                   "abc", "寫入失敗: NDEF application answered 6E 00", "read failed: NDEF application answered 6E 00"},
        RefusalRow{"ContainerSelectRefused",
                   [](Type4Card& c) {
                       c.answers[kSelectContainer] = answer({0x6A, 0x82});
                   },
                   "abc", "寫入失敗: file E1 03 answered 6A 82", "read failed: file E1 03 answered 6A 82"},
        RefusalRow{"ContainerReadRefused",
                   [](Type4Card& c) {
                       c.answers[kReadContainer] = answer({0x69, 0x82});
                   },
                   "abc", "寫入失敗: file E1 03 answered 69 82", "read failed: file E1 03 answered 69 82"},
        RefusalRow{"ContainerWithoutTheNdefFileTlv",
                   [](Type4Card& c) { c.container[7] = 0x05; },  // a proprietary file's TLV
                   "abc", "寫入失敗: file E1 03 answered 00 0F 20 00 FF 00 FF 05 06 E1 04 01 00 00 00 90 00",
                   "read failed: file E1 03 answered 00 0F 20 00 FF 00 FF 05 06 E1 04 01 00 00 00 90 00"},
        RefusalRow{"NdefSelectRefused",
                   [](Type4Card& c) {
                       c.answers[kSelectNdef] = answer({0x6A, 0x82});
                   },
                   "abc", "寫入失敗: file E1 04 answered 6A 82", "read failed: file E1 04 answered 6A 82"},
        RefusalRow{"MappingVersionOne", [](Type4Card& c) { container(c, {.version = 0x10}); }, "abc",
                   "unsupported NDEF mapping version 1.0", "unsupported NDEF mapping version 1.0"},
        // Version 3.0's Extended NDEF File Control TLV (06 08, four-byte size) is not supported.
        RefusalRow{"MappingVersionThree",
                   [](Type4Card& c) {
                       c.container = Bytes{0x00, 0x11, 0x30, 0x00, 0xFF, 0x00, 0xFF, 0x06, 0x08,
                                           0xE1, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
                   },
                   "abc", "unsupported NDEF mapping version 3.0", "unsupported NDEF mapping version 3.0"},
        RefusalRow{"ReadOnly", [](Type4Card& c) { container(c, {.write = 0xFF}); }, "abc", "tag is read-only", ""},
        RefusalRow{"ProprietaryWriteAccess", [](Type4Card& c) { container(c, {.write = 0x80}); }, "abc",
                   "tag is read-only", ""},
        RefusalRow{
            "OneByteTooMany",
            [](Type4Card& c) { container(c, {.size = 0x0020}); },  // holds 30 bytes: a URI message of 25 text bytes
            std::string(26, 'a'), "data too long for this tag: 31 bytes, the tag holds 30", ""},
        RefusalRow{"VersionBeforeWriteAccess", [](Type4Card& c) { container(c, {.version = 0x10, .write = 0xFF}); },
                   "abc", "unsupported NDEF mapping version 1.0", "unsupported NDEF mapping version 1.0"},
        RefusalRow{"WriteAccessBeforeSize", [](Type4Card& c) { container(c, {.size = 0x0004, .write = 0xFF}); }, "abc",
                   "tag is read-only", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Which application name opens the tag: version 2.0's, or version 1.0's when
// 2.0's is not found, whose files are then selected with P2 00; the
// container's major version must be the name's. A tag that opens is written
// ("abc") and read (the old message), one that does not is left as it was.
struct ApplicationRow {
    const char* name;
    std::function<void(Type4Card&)> setUp;
    std::vector<Bytes> opening;  // the commands up to the NDEF file's SELECT, or all of a refusal's
    std::string writeError;      // empty: the write and the read succeed
    std::string readError;
};
void PrintTo(const ApplicationRow& row, std::ostream* os) { *os << row.name; }

class Type4Applications : public ::testing::TestWithParam<ApplicationRow> {};

TEST_P(Type4Applications, OpenTheTagUnderTheRightName) {
    const ApplicationRow& row = GetParam();
    const Bytes old = uriMessage("old.example");
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        FakePcsc pcsc;
        pcsc.cardStatus.atr = kIsoAtr;
        Type4Card card;
        card.ndef = Bytes{0x00, static_cast<std::uint8_t>(old.size())} + old + Bytes(0x100 - 2 - old.size(), 0x00);
        row.setUp(card);
        const Bytes before = card.ndef;
        pcsc.respond = [&](const Bytes& cmd) { return card(cmd); };
        Console console;
        CardSession session(pcsc, console.sink());

        const TagRead got = write ? TagRead{RecordKind::Uri, session.writeNfcCard("abc")} : session.readNfcCard();

        const std::vector<Bytes> opening(pcsc.commands.begin(),
                                         pcsc.commands.begin() + std::min(pcsc.commands.size(), row.opening.size()));
        EXPECT_EQ(opening, row.opening);
        if (row.writeError.empty()) {
            ASSERT_EQ(got.result.error, std::nullopt);
            // What the tag holds, from its NDEF file.
            EXPECT_EQ(card.message(), write ? uriMessage("abc") : old);
            if (!write) {
                EXPECT_EQ(got.result.text, "https://old.example");
            }
        } else {
            ASSERT_NE(got.result.error, std::nullopt);
            EXPECT_EQ(got.result.error->text, write ? row.writeError : row.readError);
            EXPECT_EQ(got.result.error->kind, ErrorKind::TagRefused);
            EXPECT_EQ(pcsc.commands.size(), row.opening.size());
            EXPECT_EQ(card.ndef, before);
        }
    }
}

void versionOne(Type4Card& card, std::uint8_t version) {
    card.version1 = true;
    card.container = containerFile({.version = version});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Type4Applications,
    ::testing::Values(ApplicationRow{"VersionOne",
                                     [](Type4Card& c) { versionOne(c, 0x10); },
                                     {kSelectApplication, kSelectApplicationV1, kSelectContainerV1, kReadContainer,
                                      kSelectNdefV1},
                                     "",
                                     ""},
                      // A version 2 tag never sees version 1.0's name.
                      ApplicationRow{"MajorOneUnderVersionTwosName",
                                     [](Type4Card& c) { c.container = containerFile({.version = 0x10}); },
                                     {kSelectApplication, kSelectContainer, kReadContainer},
                                     "unsupported NDEF mapping version 1.0",
                                     "unsupported NDEF mapping version 1.0"},
                      ApplicationRow{"MajorTwoUnderVersionOnesName",
                                     [](Type4Card& c) { versionOne(c, 0x20); },
                                     {kSelectApplication, kSelectApplicationV1, kSelectContainerV1, kReadContainer},
                                     "unsupported NDEF mapping version 2.0",
                                     "unsupported NDEF mapping version 2.0"},
                      ApplicationRow{"MajorThreeUnderVersionOnesName",
                                     [](Type4Card& c) { versionOne(c, 0x30); },
                                     {kSelectApplication, kSelectApplicationV1, kSelectContainerV1, kReadContainer},
                                     "unsupported NDEF mapping version 3.0",
                                     "unsupported NDEF mapping version 3.0"},
                      ApplicationRow{"NeitherName",
                                     [](Type4Card& c) {
                                         c.answers[kSelectApplication] = answer({0x6A, 0x82});
                                     },
                                     {kSelectApplication, kSelectApplicationV1},
                                     "unsupported card: ISO 14443-4 card without an NDEF application",
                                     "unsupported card: ISO 14443-4 card without an NDEF application"},
                      ApplicationRow{"VersionOnesNameOtherwiseRefused",
                                     [](Type4Card& c) {
                                         c.version1 = true;
                                         c.answers[kSelectApplicationV1] = answer({0x69, 0x99});
                                     },
                                     {kSelectApplication, kSelectApplicationV1},
                                     "寫入失敗: NDEF application answered 69 99",
                                     "read failed: NDEF application answered 69 99"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Type4, MessageThatJustFitsIsWritten) {
    card.container = containerFile({.size = 0x0020});
    card.ndef = Bytes(0x20, 0x00);

    ASSERT_EQ(session.writeNfcCard(std::string(25, 'a')).error, std::nullopt);
    EXPECT_EQ(card.message(), uriMessage(std::string(25, 'a')));
}

// A chunk that the tag acknowledges but does not keep as sent, or a refused
// update: the write stops, and NLEN announces the empty message. A wrong NLEN
// after its own update is put back to 00 00.
struct KeptRow {
    const char* name;
    std::function<Reply(Type4Card&, const Bytes&)> hook;  // none: the card's answer
    std::string error;
    Bytes lastCommand;
};
void PrintTo(const KeptRow& row, std::ostream* os) { *os << row.name; }

class Type4NotKept : public ::testing::TestWithParam<KeptRow> {};

TEST_P(Type4NotKept, EndsTheWriteWithAnEmptyMessage) {
    const KeptRow& row = GetParam();
    FakePcsc pcsc;
    pcsc.cardStatus.atr = kIsoAtr;
    Type4Card card;
    card.container = containerFile({.mle = 0x0010, .mlc = 0x0008});
    const Bytes old = uriMessage("old.example");
    card.ndef = Bytes{0x00, static_cast<std::uint8_t>(old.size())} + old + Bytes(0x100 - 2 - old.size(), 0x00);
    pcsc.respond = [&](const Bytes& cmd) { return row.hook(card, cmd); };
    Console console;
    CardSession session(pcsc, console.sink());

    Result result = session.writeNfcCard("newer.site/abc12");

    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(card.message(), Bytes{}) << "NLEN 00 00";
    EXPECT_EQ(pcsc.commands.back(), row.lastCommand);
    EXPECT_FALSE(console.text().ends_with("Done\n"));
}

// "newer.site/abc12": a 21-byte message, updates at offsets 2, 10, 18 (MLc 8),
// reads at 2 and 18 (MLe 16); the old message differs from offset 10 on.
INSTANTIATE_TEST_SUITE_P(
    Rows, Type4NotKept,
    ::testing::Values(KeptRow{"ChunkAcknowledgedNotStored",
                              [](Type4Card& c, const Bytes& cmd) {
                                  return cmd[1] == 0xD6 && cmd[3] == 10 ? answer({0x90, 0x00}) : c(cmd);
                              },
                              "寫入失敗: file E1 04 reads back 2E 65 78 61 at offset 10", read(18, 5)},
                      KeptRow{"ByteStoredWrong",
                              [](Type4Card& c, const Bytes& cmd) {
                                  Reply reply = c(cmd);
                                  if (cmd[1] == 0xD6 && cmd[3] == 18) c.ndef[20] = 'X';
                                  return reply;
                              },
                              "寫入失敗: file E1 04 reads back 58 31 32 at offset 20", read(18, 5)},
                      KeptRow{"UpdateRefused",
                              [](Type4Card& c, const Bytes& cmd) {
                                  return cmd[1] == 0xD6 && cmd[3] == 10 ? answer({0x65, 0x81}) : c(cmd);
                              },
                              "寫入失敗: file E1 04 answered 65 81", update(10, bytesOf("er.site/"))},
                      KeptRow{"MessageReadRefused",
                              [](Type4Card& c, const Bytes& cmd) {
                                  return cmd == read(2, 16) ? answer({0x69, 0x82}) : c(cmd);
                              },
                              "寫入失敗: file E1 04 answered 69 82", read(2, 16)},
                      KeptRow{"NlenNotStored",
                              [](Type4Card& c, const Bytes& cmd) {
                                  return cmd == update(0, {0x00, 0x15}) ? answer({0x90, 0x00}) : c(cmd);
                              },
                              "寫入失敗: file E1 04 reads back 00 00 at offset 0", update(0, {0x00, 0x00})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Type4, CardLiftedMidWriteEndsWithThePcscText) {
    card.answers[update(2, uriMessage("abc"))] = failure(kRemovedCard);

    Result result = session.writeNfcCard("abc");

    EXPECT_EQ(result.error, "scard: error(80100069): Card was removed.");
    EXPECT_EQ(card.message(), Bytes{});
    EXPECT_TRUE(console.text().ends_with(traceOf(update(2, uriMessage("abc")), std::nullopt))) << console.text();
    EXPECT_EQ(pcsc.calls.back(), "disconnect 101 reset");
}

// The read: NLEN, then the message in chunks of MLe, decoded as the Type 2
// tag's first record is.
struct ReadRow {
    const char* name;
    std::uint16_t mle;
    Bytes file;  // from offset 0: NLEN and the message
    RecordKind kind;
    std::string text;
    std::string error;
    std::vector<Bytes> reads;  // after the container read
};
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class Type4Reads : public ::testing::TestWithParam<ReadRow> {};

TEST_P(Type4Reads, NlenThenTheMessageInChunks) {
    const ReadRow& row = GetParam();
    FakePcsc pcsc;
    pcsc.cardStatus.atr = kIsoAtr;
    Type4Card card;
    card.container = containerFile({.mle = row.mle, .size = 0x0040});
    card.ndef = row.file;
    card.ndef.resize(0x40, 0x00);
    pcsc.respond = [&](const Bytes& cmd) { return card(cmd); };
    Console console;
    CardSession session(pcsc, console.sink());

    TagRead got = session.readNfcCard();

    if (row.error.empty()) {
        EXPECT_EQ(got.result.error, std::nullopt);
        EXPECT_EQ(got.kind, row.kind);
        EXPECT_EQ(got.result.text, row.text);
    } else {
        EXPECT_EQ(got.result.error, row.error);
    }
    EXPECT_EQ(std::vector<Bytes>(pcsc.commands.begin() + 4, pcsc.commands.end()), row.reads);
    EXPECT_NE(console.text().find("Tag data area: 62 bytes\n"), std::string::npos);
}

const Bytes kAbc = uriMessage("abc");  // 8 bytes
const Bytes kText = Bytes{0xD1, 0x01, 0x06, 'T', 0x02, 'e', 'n', 'h', 'e', 'y'};

INSTANTIATE_TEST_SUITE_P(
    Rows, Type4Reads,
    ::testing::Values(
        ReadRow{"Uri", 0x00FF, Bytes{0x00, 0x08} + kAbc, RecordKind::Uri, "https://abc", "", {read(0, 2), read(2, 8)}},
        ReadRow{"UriInChunksOfMle",
                0x0003,
                Bytes{0x00, 0x08} + kAbc,
                RecordKind::Uri,
                "https://abc",
                "",
                {read(0, 2), read(2, 3), read(5, 3), read(8, 2)}},
        ReadRow{"Text", 0x00FF, Bytes{0x00, 0x0A} + kText, RecordKind::Text, "hey", "", {read(0, 2), read(2, 10)}},
        ReadRow{"EmptyMessage", 0x00FF, Bytes{0x00, 0x00}, RecordKind::Uri, "", "", {read(0, 2)}},
        ReadRow{"NlenPastTheFile",
                0x00FF,
                Bytes{0x00, 0x3F},
                RecordKind::Uri,
                "",
                "NDEF message damaged: length 63 past the data area (62 bytes)",
                {read(0, 2)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Type4, RefusedMessageReadNamesTheFile) {
    card.ndef = Bytes{0x00, 0x08} + kAbc + Bytes(0x100 - 10, 0x00);
    card.answers[read(2, 8)] = answer({0x69, 0x82});

    EXPECT_EQ(session.readNfcCard().result.error, "read failed: file E1 04 answered 69 82");
}

}  // namespace
}  // namespace nfc::test
