// Whole NDEF messages: the records of every type name format, short and long
// records, IDs, chunked records joined, each way a message can be malformed
// with the offset it is reported at, messages built from records and read
// back, and which record lists count as holding nothing.
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef/records.hpp"
#include "nfc/texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nfc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes written as hex pairs and quoted text: "D1 01 03 'U' 04 'ab'".
Bytes bytes(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + i + 1, text.begin() + end);
            i = end + 1;
        } else {
            out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

NdefRecord record(std::uint8_t tnf, std::string_view type, std::string_view id, std::string_view payload) {
    return {tnf, bytes(type), bytes(id), bytes(payload)};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(const Bytes& b) {
    std::string out;
    for (std::uint8_t byte : b) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        if (!out.empty()) out += ' ';
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace

// Found by argument-dependent lookup, so in the record's own namespace.
void PrintTo(const NdefRecord& r, std::ostream* os) {
    *os << "{TNF " << int{r.tnf} << ", type " << hex(r.type) << ", ID " << hex(r.id) << ", payload " << hex(r.payload)
        << "}";
}

namespace {

const Bytes k300(300, 0x61);

// ---- well-formed messages ----

struct WellFormedRow {
    const char* name;
    Bytes message;
    std::vector<NdefRecord> records;
    bool chunked = false;
    // buildMessage picks the same form (SR, IL) as the message: it builds
    // these bytes again.
    bool asBuilt = true;
};
void PrintTo(const WellFormedRow& row, std::ostream* os) { *os << row.name; }

class WellFormed : public ::testing::TestWithParam<WellFormedRow> {};

TEST_P(WellFormed, GivesItsRecords) {
    const WellFormedRow& row = GetParam();
    const MessageCheck check = parseMessage(row.message);
    ASSERT_EQ(check.problem, std::nullopt) << *check.problem << " at " << check.at;
    EXPECT_EQ(check.records, row.records);
    EXPECT_EQ(check.joinedChunks, row.chunked);
}

// The records built again read as the same records; a message without
// chunks in the builder's form is built byte for byte.
TEST_P(WellFormed, BuildsBackFromItsRecords) {
    const WellFormedRow& row = GetParam();
    const Bytes built = buildMessage(parseMessage(row.message).records);
    const MessageCheck again = parseMessage(built);
    ASSERT_EQ(again.problem, std::nullopt) << *again.problem << " at " << again.at << " in " << hex(built);
    EXPECT_EQ(again.records, row.records);
    EXPECT_FALSE(again.joinedChunks);
    if (row.asBuilt) {
        EXPECT_EQ(hex(built), hex(row.message));
    } else {
        EXPECT_LT(built.size(), row.message.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WellFormed,
    ::testing::Values(
        WellFormedRow{"NoBytes", {}, {}}, WellFormedRow{"Empty", bytes("D0 00 00"), {record(kTnfEmpty, "", "", "")}},
        WellFormedRow{"EmptyLongForm", bytes("C0 00 00 00 00 00"), {record(kTnfEmpty, "", "", "")}, false, false},
        // IL set with an ID length of 0: no ID, and none that the record holds.
        WellFormedRow{"EmptyWithIdLengthZero", bytes("D8 00 00 00"), {record(kTnfEmpty, "", "", "")}, false, false},
        WellFormedRow{"WellKnownUri", bytes("D1 01 04 'U' 04 'abc'"), {record(kTnfWellKnown, "'U'", "", "04 'abc'")}},
        WellFormedRow{"WellKnownWithoutPayload", bytes("D1 01 00 'T'"), {record(kTnfWellKnown, "'T'", "", "")}},
        WellFormedRow{"Media", bytes("D2 0A 03 'text/plain' 'abc'"), {record(kTnfMedia, "'text/plain'", "", "'abc'")}},
        WellFormedRow{"AbsoluteUri",
                      bytes("D3 14 00 'https://example.com/'"),
                      {record(kTnfAbsoluteUri, "'https://example.com/'", "", "")}},
        WellFormedRow{"External",
                      bytes("D4 0D 02 'example.com:a' 01 02"),
                      {record(kTnfExternal, "'example.com:a'", "", "01 02")}},
        WellFormedRow{"Unknown", bytes("D5 00 02 AA BB"), {record(kTnfUnknown, "", "", "AA BB")}},
        WellFormedRow{"UnknownWithId", bytes("DD 00 02 01 CC AA BB"), {record(kTnfUnknown, "", "CC", "AA BB")}},
        WellFormedRow{
            "WellKnownWithId", bytes("D9 01 01 02 'U' 'id' 04"), {record(kTnfWellKnown, "'U'", "'id'", "04")}},
        WellFormedRow{"LongestShortRecord",
                      bytes("D5 00 FF") + Bytes(255, 0x61),
                      {NdefRecord{kTnfUnknown, {}, {}, Bytes(255, 0x61)}}},
        WellFormedRow{
            "LongRecord", bytes("C1 01 00 00 01 2C 'U'") + k300, {NdefRecord{kTnfWellKnown, bytes("'U'"), {}, k300}}},
        WellFormedRow{"LongRecordWithId",
                      bytes("C9 01 00 00 01 2C 01 'U' 'I'") + k300,
                      {NdefRecord{kTnfWellKnown, bytes("'U'"), bytes("'I'"), k300}}},
        WellFormedRow{"LongRecordOfFewBytes",
                      bytes("C1 01 00 00 00 02 'U' 04 'a'"),
                      {record(kTnfWellKnown, "'U'", "", "04 'a'")},
                      false,
                      false},
        WellFormedRow{"ThreeRecords",
                      bytes("91 01 02 'U' 04 'a'  19 01 01 01 'T' 'i' 02  52 0A 00 'text/plain'"),
                      {record(kTnfWellKnown, "'U'", "", "04 'a'"), record(kTnfWellKnown, "'T'", "'i'", "02"),
                       record(kTnfMedia, "'text/plain'", "", "")}},
        WellFormedRow{"ShortThenLong",
                      bytes("95 00 01 AA  45 00 00 00 01 2C") + k300,
                      {record(kTnfUnknown, "", "", "AA"), NdefRecord{kTnfUnknown, {}, {}, k300}}},
        WellFormedRow{"TwoEmptyRecords",
                      bytes("90 00 00 50 00 00"),
                      {record(kTnfEmpty, "", "", ""), record(kTnfEmpty, "", "", "")}},
        // Chunked: the first chunk's TNF, type and ID; the payloads joined.
        WellFormedRow{"TwoChunks",
                      bytes("B1 01 02 'U' 04 'a'  56 00 02 'bc'"),
                      {record(kTnfWellKnown, "'U'", "", "04 'abc'")},
                      true,
                      false},
        WellFormedRow{"ThreeChunksWithId",
                      bytes("B9 01 01 01 'U' 'I' 04  36 00 01 'a'  56 00 01 'b'"),
                      {record(kTnfWellKnown, "'U'", "'I'", "04 'ab'")},
                      true,
                      false},
        WellFormedRow{"LongChunks",
                      bytes("A5 00 00 00 01 2C") + k300 + bytes("46 00 00 00 01 2C") + k300,
                      {NdefRecord{kTnfUnknown, {}, {}, k300 + k300}},
                      true,
                      false},
        WellFormedRow{"ChunksWithoutPayload",
                      bytes("B5 00 00  36 00 00  56 00 00"),
                      {record(kTnfUnknown, "", "", "")},
                      true,
                      false},
        WellFormedRow{"EmptyInChunks", bytes("B0 00 00  56 00 00"), {record(kTnfEmpty, "", "", "")}, true, false},
        WellFormedRow{"ChunkedBetweenRecords",
                      bytes("91 01 01 'U' 04  32 03 01 'a/b' 'x'  16 00 01 'y'  51 01 00 'U'"),
                      {record(kTnfWellKnown, "'U'", "", "04"), record(kTnfMedia, "'a/b'", "", "'xy'"),
                       record(kTnfWellKnown, "'U'", "", "")},
                      true,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- malformed messages ----

struct MalformedRow {
    const char* name;
    Bytes message;
    std::string_view what;
    std::size_t at;
};
void PrintTo(const MalformedRow& row, std::ostream* os) { *os << row.name; }

class Malformed : public ::testing::TestWithParam<MalformedRow> {};

TEST_P(Malformed, NamesWhatAndWhere) {
    const MalformedRow& row = GetParam();
    const MessageCheck check = parseMessage(row.message);
    EXPECT_EQ(check.problem, std::string(row.what));
    EXPECT_EQ(check.at, row.at);
    EXPECT_TRUE(check.records.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Malformed,
    ::testing::Values(
        // Running past the end: at the message's size, where the bytes ran out.
        MalformedRow{"HeaderOnly", bytes("D1"), texts::kRecordRunsPast, 1},
        MalformedRow{"NoPayloadLength", bytes("D1 01"), texts::kRecordRunsPast, 2},
        MalformedRow{"LongLengthCut", bytes("C1 01 00 00"), texts::kRecordRunsPast, 4},
        MalformedRow{"NoIdLength", bytes("D9 01 01"), texts::kRecordRunsPast, 3},
        MalformedRow{"TypeCut", bytes("D1 03 00 'ab'"), texts::kRecordRunsPast, 5},
        MalformedRow{"IdCut", bytes("D9 01 00 02 'U' 'i'"), texts::kRecordRunsPast, 6},
        MalformedRow{"PayloadCut", bytes("D1 01 05 'U' 04 'a'"), texts::kRecordRunsPast, 6},
        // FFFFFFFF plus the other lengths must not wrap round to a small size.
        MalformedRow{"LargestPayloadLength", bytes("C9 FF FF FF FF FF FF 'U'"), texts::kRecordRunsPast, 8},
        MalformedRow{"SecondRecordCut", bytes("91 01 01 'U' 04  51 01"), texts::kRecordRunsPast, 7},
        // Message begin and end.
        MalformedRow{"FirstWithoutMb", bytes("51 01 01 'U' 04"), texts::kFirstWithoutMb, 0},
        MalformedRow{"MbOnSecond", bytes("91 01 01 'U' 04  D1 01 01 'U' 04"), texts::kMbOnLaterRecord, 5},
        MalformedRow{"OneWithoutMe", bytes("91 01 01 'U' 04"), texts::kEndsWithoutMe, 0},
        MalformedRow{"SecondWithoutMe", bytes("91 01 01 'U' 04  11 01 01 'U' 04"), texts::kEndsWithoutMe, 5},
        MalformedRow{"ByteAfterMe", bytes("D1 01 01 'U' 04  00"), texts::kBytesAfterMe, 5},
        MalformedRow{"RecordAfterMe", bytes("D1 01 01 'U' 04  51 01 01 'U' 04"), texts::kBytesAfterMe, 5},
        // Chunks.
        MalformedRow{"ChunkEndsTheBytes", bytes("B1 01 01 'U' 04"), texts::kChunkedNotFinished, 0},
        MalformedRow{"ChunkWithMe", bytes("F1 01 01 'U' 04"), texts::kChunkedNotFinished, 0},
        MalformedRow{"MiddleChunkEndsTheBytes", bytes("B1 01 01 'U' 04  36 00 01 'a'"), texts::kChunkedNotFinished, 5},
        MalformedRow{"MiddleChunkWithMe", bytes("B1 01 01 'U' 04  76 00 01 'a'"), texts::kChunkedNotFinished, 5},
        MalformedRow{"LaterChunkWithType", bytes("B1 01 01 'U' 04  56 01 01 'U' 'a'"), texts::kLaterChunkWithType, 5},
        MalformedRow{"LaterChunkWithId", bytes("B1 01 01 'U' 04  5E 00 01 01 'I' 'a'"), texts::kLaterChunkWithId, 5},
        MalformedRow{"LaterChunkWithIlOnly", bytes("B1 01 01 'U' 04  5E 00 01 00 'a'"), texts::kLaterChunkWithId, 5},
        MalformedRow{"LaterChunkWellKnown", bytes("B1 01 01 'U' 04  51 01 01 'U' 'a'"), texts::kChunkNotUnchanged, 5},
        MalformedRow{"LaterChunkEmpty", bytes("B5 00 01 'a'  50 00 00"), texts::kChunkNotUnchanged, 4},
        MalformedRow{"UnchangedAlone", bytes("D6 00 01 'a'"), texts::kUnchangedOutsideChunks, 0},
        MalformedRow{"UnchangedAfterRecord", bytes("91 01 01 'U' 04  56 00 00"), texts::kUnchangedOutsideChunks, 5},
        MalformedRow{"UnchangedAfterLastChunk", bytes("B5 00 00  16 00 00  56 00 00"), texts::kUnchangedOutsideChunks,
                     6},
        // Each TNF's rule on type, ID and payload.
        MalformedRow{"EmptyWithType", bytes("D0 01 00 'U'"), texts::kEmptyRecordNotEmpty, 0},
        MalformedRow{"EmptyWithId", bytes("D8 00 00 01 'I'"), texts::kEmptyRecordNotEmpty, 0},
        MalformedRow{"EmptyWithPayload", bytes("D0 00 01 'a'"), texts::kEmptyRecordNotEmpty, 0},
        MalformedRow{"EmptyWithPayloadInLaterChunk", bytes("B0 00 00  56 00 01 'a'"), texts::kEmptyRecordNotEmpty, 3},
        MalformedRow{"WellKnownWithoutType", bytes("D1 00 01 04"), texts::kRecordWithoutType, 0},
        MalformedRow{"MediaWithoutType", bytes("D2 00 00"), texts::kRecordWithoutType, 0},
        MalformedRow{"AbsoluteUriWithoutType", bytes("D3 00 00"), texts::kRecordWithoutType, 0},
        MalformedRow{"ExternalWithoutType", bytes("D4 00 00"), texts::kRecordWithoutType, 0},
        MalformedRow{"FirstChunkWithoutType", bytes("B2 00 01 'a'  56 00 01 'b'"), texts::kRecordWithoutType, 0},
        MalformedRow{"UnknownWithType", bytes("D5 01 00 'U'"), texts::kUnknownWithType, 0},
        MalformedRow{"Reserved", bytes("D7 00 00"), texts::kReservedTnf, 0},
        MalformedRow{"ReservedSecond", bytes("91 01 01 'U' 04  57 00 00"), texts::kReservedTnf, 5},
        MalformedRow{"ReservedAsLaterChunk", bytes("B5 00 00  57 00 00"), texts::kReservedTnf, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageTexts, SayWhatAndWhere) {
    EXPECT_EQ(texts::messageMalformed(texts::kBytesAfterMe, 12),
              "NDEF message malformed: bytes after the record with ME at byte 12");
    EXPECT_EQ(texts::messageDamaged(texts::kRecordRunsPast, 0),
              "NDEF message damaged: record runs past the message at byte 0");
}

// ---- building ----

struct BuildRow {
    const char* name;
    std::vector<NdefRecord> records;
    Bytes message;
};
void PrintTo(const BuildRow& row, std::ostream* os) { *os << row.name; }

class Built : public ::testing::TestWithParam<BuildRow> {};

TEST_P(Built, TakesTheShortestForm) { EXPECT_EQ(hex(buildMessage(GetParam().records)), hex(GetParam().message)); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Built,
    ::testing::Values(BuildRow{"NoRecords", {}, {}},
                      BuildRow{"Empty", {record(kTnfEmpty, "", "", "")}, bytes("D0 00 00")},
                      // The URI record's own builder makes the same bytes, short and long.
                      BuildRow{"AsUriMessage", {record(kTnfWellKnown, "'U'", "", "04 'abc'")}, uriMessage("abc")},
                      BuildRow{"AsLongUriMessage",
                               {NdefRecord{kTnfWellKnown, bytes("'U'"), {}, bytes("04") + k300}},
                               uriMessage(std::string(300, 'a'))},
                      BuildRow{"ShortestLongRecord",
                               {NdefRecord{kTnfUnknown, {}, {}, Bytes(256, 0x62)}},
                               bytes("C5 00 00 00 01 00") + Bytes(256, 0x62)},
                      // Only the TNF's three bits go into the header.
                      BuildRow{"TnfMasked", {record(0xF5, "", "", "AA")}, bytes("D5 00 01 AA")},
                      BuildRow{"MiddleRecordWithId",
                               {record(kTnfWellKnown, "'U'", "", "04"), record(kTnfUnknown, "", "'id'", ""),
                                record(kTnfMedia, "'a/b'", "", "")},
                               bytes("91 01 01 'U' 04  1D 00 00 02 'id'  52 03 00 'a/b'")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Built, RefusesFieldsBeyondTheirLengthBytes) {
    EXPECT_THROW(buildMessage({NdefRecord{kTnfMedia, Bytes(256, 0x61), {}, {}}}), std::length_error);
    EXPECT_THROW(buildMessage({NdefRecord{kTnfUnknown, {}, Bytes(256, 0x61), {}}}), std::length_error);
    EXPECT_NO_THROW(buildMessage({NdefRecord{kTnfMedia, Bytes(255, 0x61), Bytes(255, 0x62), {}}}));
}

// ---- holding nothing ----

struct HoldsRow {
    const char* name;
    std::vector<NdefRecord> records;
    bool none;
};
void PrintTo(const HoldsRow& row, std::ostream* os) { *os << row.name; }

class HoldsNoRecords : public ::testing::TestWithParam<HoldsRow> {};

TEST_P(HoldsNoRecords, OnlyWithoutRecordsOrOneEmpty) { EXPECT_EQ(holdsNoRecords(GetParam().records), GetParam().none); }

INSTANTIATE_TEST_SUITE_P(
    Rows, HoldsNoRecords,
    ::testing::Values(
        HoldsRow{"NoRecords", {}, true}, HoldsRow{"OneEmpty", {record(kTnfEmpty, "", "", "")}, true},
        HoldsRow{"TwoEmpty", {record(kTnfEmpty, "", "", ""), record(kTnfEmpty, "", "", "")}, false},
        HoldsRow{"EmptyUri", {record(kTnfWellKnown, "'U'", "", "")}, false},
        HoldsRow{"UnknownWithoutPayload", {record(kTnfUnknown, "", "", "")}, false},
        HoldsRow{"EmptyThenUri", {record(kTnfEmpty, "", "", ""), record(kTnfWellKnown, "'U'", "", "04 'a'")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc
