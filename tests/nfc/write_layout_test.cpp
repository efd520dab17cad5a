// The write on a tag with a layout of its own: control TLVs and NULL TLVs
// before the message stay, bytes they set apart are never written, the length
// field lies in one page, and texts of any size up to the tag's room are
// written with the three-byte length and the long record. After every page
// write the tag must read as the old message, an empty one or the new one.
// What the tag holds is taken from the fake card's memory.
#include "fake_pcsc.hpp"
#include "nfc/card_session.hpp"
#include "nfc/ndef/ndef_parse.hpp"

#include <gtest/gtest.h>

namespace nfc::test {
namespace {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A short URI record with "https://" (D1 01 n+1 55 04 text), and a long one
// (C1 01 00 00 hi lo 55 04 text).
Bytes shortUri(std::string_view text) {
    return Bytes{0xD1, 0x01, static_cast<std::uint8_t>(text.size() + 1), 0x55, 0x04} + bytesOf(text);
}
Bytes longUri(std::string_view text) {
    const std::size_t payload = text.size() + 1;
    return Bytes{0xC1,
                 0x01,
                 0x00,
                 0x00,
                 static_cast<std::uint8_t>(payload >> 8),
                 static_cast<std::uint8_t>(payload & 0xFF),
                 0x55,
                 0x04} +
           bytesOf(text);
}

const Bytes kLockControl{0x01, 0x03, 0xA0, 0x0C, 0x34};  // an NTAG213's: lock bytes at page 40
// Lock bytes at page 130 (address 8 * 2^6 + 8), past an NTAG215's data area.
const Bytes kLockControl215{0x01, 0x03, 0x88, 0x18, 0x66};

// `bytes` with `kept` standing at `offset`, as the bytes set apart keep it.
Bytes keptAt(Bytes bytes, std::size_t offset, const Bytes& kept) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kept.begin(), kept.end());
    return bytes;
}
const std::string k250(250, 'w');
const std::string k300(300, 'l');

struct LayoutRow {
    const char* name;
    std::uint8_t sizeByte;  // capability container: data area / 8
    Bytes before;           // the data area from page 4 on (the rest as the fake has it)
    std::string text;
    Bytes after;  // the data area's first bytes afterwards; empty: refused
    std::string error;
    std::vector<std::uint8_t> untouched{};  // pages never written
};
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class TagLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(TagLayout, KeepsTheLayoutAndReadsOldEmptyOrNewAfterEveryPage) {
    const LayoutRow& row = GetParam();
    FakePcsc pcsc;
    const std::size_t area = std::size_t{row.sizeByte} * 8;
    pcsc.memory.resize(16 + area + 5 * 4, 0x00);  // the data area, then five configuration pages
    pcsc.memory[3 * 4 + 2] = row.sizeByte;
    std::fill(pcsc.memory.begin() + 16, pcsc.memory.begin() + 16 + static_cast<std::ptrdiff_t>(area), 0x00);
    std::copy(row.before.begin(), row.before.end(), pcsc.memory.begin() + 16);
    const Bytes start = pcsc.memory;
    Console console;
    CardSession session(pcsc, console.sink());

    auto readArea = [&] {
        const std::span<const std::uint8_t> bytes(pcsc.memory.data() + 16, area);
        return scanDataArea(bytes, area).read.result;
    };
    const Result old = readArea();
    std::vector<std::string> seen;
    pcsc.respond = [&](const Bytes& cmd) {
        Reply reply = pcsc.tagAnswer(cmd);
        if (cmd.size() == 9 && cmd[1] == 0xD6) {
            const Result now = readArea();
            const bool isOld = now.text == old.text && now.error == old.error;
            const bool isEmpty = now.text.empty() && !now.error;
            const bool isNew = now.text == "https://" + row.text && !now.error;
            if (!isOld && !isEmpty && !isNew) {
                seen.push_back("after page " + std::to_string(cmd[3]) + ": " +
                               (now.error ? now.error->text : now.text.substr(0, 40)));
            }
        }
        return reply;
    };

    Result result = session.writeNfcCard(row.text);

    EXPECT_TRUE(seen.empty()) << seen.front();
    if (row.after.empty()) {
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(pcsc.memory, start) << "nothing written";
        return;
    }
    ASSERT_EQ(result.error, std::nullopt);
    Bytes expected = start;
    std::copy(row.after.begin(), row.after.end(), expected.begin() + 16);
    EXPECT_EQ(pcsc.memory, expected) << "first difference at byte "
                                     << std::mismatch(pcsc.memory.begin(), pcsc.memory.end(), expected.begin()).first -
                                            pcsc.memory.begin();
    EXPECT_EQ(readArea().text, "https://" + row.text);
    for (const Bytes& cmd : pcsc.commands) {
        if (cmd.size() == 9 && cmd[1] == 0xD6) {
            EXPECT_EQ(std::count(row.untouched.begin(), row.untouched.end(), cmd[3]), 0) << "page " << int(cmd[3]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TagLayout,
    ::testing::Values(
        // As factory formats leave an NTAG213: the message after the Lock
        // Control TLV, its one-byte length in page 5.
        LayoutRow{"LockControlShortText", 0x12, kLockControl + Bytes{0x03, 0x00, 0xFE}, "abc",
                  kLockControl + Bytes{0x03, 0x08} + shortUri("abc") + Bytes{0xFE}, ""},
        // FF hi lo from offset 6 would straddle pages 5 and 6: two NULL TLVs move
        // the TLV to offset 7, its length to page 6.
        LayoutRow{"LockControlThreeByteLength", 0x3E, kLockControl215 + Bytes{0x03, 0x00, 0xFE}, k250,
                  kLockControl215 + Bytes{0x00, 0x00, 0x03, 0xFF, 0x00, 0xFF} + shortUri(k250) + Bytes{0xFE}, ""},
        LayoutRow{"LockControlTerminatorOnly", 0x3E, kLockControl215 + Bytes{0xFE}, k250,
                  kLockControl215 + Bytes{0x00, 0x00, 0x03, 0xFF, 0x00, 0xFF} + shortUri(k250) + Bytes{0xFE}, ""},
        // The NULL TLVs before a message stay: the next, short message starts
        // where the last one did.
        LayoutRow{"NullTlvsBeforeTheMessageStay", 0x3E,
                  kLockControl215 + Bytes{0x00, 0x00, 0x03, 0xFF, 0x00, 0xFF} + shortUri(k250) + Bytes{0xFE}, "abc",
                  kLockControl215 + Bytes{0x00, 0x00, 0x03, 0x08} + shortUri("abc") + Bytes{0xFE, 0x00, 0x00}, ""},
        LayoutRow{"NullTlvsThenLongRecord", 0x3E,
                  kLockControl215 + Bytes{0x00, 0x00, 0x03, 0x08} + shortUri("abc") + Bytes{0xFE}, k300,
                  kLockControl215 + Bytes{0x00, 0x00, 0x03, 0xFF, 0x01, 0x34} + longUri(k300) + Bytes{0xFE}, ""},
        LayoutRow{"PlainThreeByteLength", 0x3E, Bytes{0x03, 0x00, 0xFE}, k250,
                  Bytes{0x03, 0xFF, 0x00, 0xFF} + shortUri(k250) + Bytes{0xFE}, ""},
        // A payload of 256 bytes and more: the long record (SR clear, four-byte
        // payload length).
        LayoutRow{"PlainLongRecord", 0x3E, Bytes{0x03, 0x00, 0xFE}, k300,
                  Bytes{0x03, 0xFF, 0x01, 0x34} + longUri(k300) + Bytes{0xFE}, ""},
        LayoutRow{"LongestTextOnAnNtag216", 0x6D, Bytes{0x03, 0x00, 0xFE}, std::string(859, 'm'),
                  Bytes{0x03, 0xFF, 0x03, 0x63} + longUri(std::string(859, 'm')) + Bytes{0xFE}, ""},
        // The NTAG213's lock bytes (address 160) inside a larger data area: the
        // message runs on over them.
        LayoutRow{"LockBytesInsideTheArea", 0x3E, kLockControl + Bytes{0x03, 0x00, 0xFE}, k250,
                  keptAt(kLockControl + Bytes{0x00, 0x00, 0x03, 0xFF, 0x00, 0xFF} + shortUri(k250) + Bytes{0xFE}, 144,
                         {0x00, 0x00}),
                  ""},
        // A Memory Control TLV sets apart page 6 (address 6 * 2^2, 4 bytes): the
        // message runs on over it and the page is never written.
        LayoutRow{
            "MemoryControlBytesSkipped",
            0x12,
            Bytes{0x02, 0x03, 0x60, 0x04, 0x02, 0x03, 0x00, 0xFE, 0xAA, 0xBB, 0xCC, 0xDD},
            "abcdefgh",
            Bytes{0x02, 0x03, 0x60, 0x04, 0x02, 0x03, 0x0D, 0xD1, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x09, 0x55, 0x04} +
                bytesOf("abcdefgh") + Bytes{0xFE, 0x00, 0x00, 0x00},
            "",
            {6}},
        // A blank data area of NULL TLVs: the message starts at page 4.
        LayoutRow{"BlankArea", 0x12, Bytes{}, "abc", Bytes{0x03, 0x08} + shortUri("abc") + Bytes{0xFE}, ""},
        // A Memory Control TLV of size 00 sets 256 bytes apart (here data area
        // offsets 32 to 287: address 3 * 2^4): the message runs on over them.
        LayoutRow{"MemoryControlOfSizeZeroSetsApart256Bytes", 0x3E,
                  keptAt(Bytes{0x02, 0x03, 0x30, 0x00, 0x04, 0x03, 0x00, 0xFE}, 8, Bytes(24, 0x00) + Bytes(256, 0xEE)),
                  std::string(40, 'z'),
                  keptAt(Bytes{0x02, 0x03, 0x30, 0x00, 0x04, 0x03, 0x2D} + shortUri(std::string(40, 'z')) + Bytes{0xFE},
                         32, Bytes(256, 0xEE)),
                  ""},
        // The room: the data area from the message's start, less the NULL TLVs
        // its length field needs; counted against the TLV (T, L, V). A TLV that
        // fills the room goes without its terminator.
        LayoutRow{"LockControlExactFill", 0x12, kLockControl + Bytes{0x03, 0x00, 0xFE}, std::string(132, 'a'),
                  kLockControl + Bytes{0x03, 0x89} + shortUri(std::string(132, 'a')), ""},
        LayoutRow{"LockControlOneByteTooMany",
                  0x12,
                  kLockControl + Bytes{0x03, 0x00, 0xFE},
                  std::string(133, 'a'),
                  {},
                  "data too long for this tag: 140 bytes, the tag holds 139"},
        LayoutRow{"LockControlThreeByteTooLong",
                  0x12,
                  kLockControl + Bytes{0x03, 0x00, 0xFE},
                  k250,
                  {},
                  "data too long for this tag: 259 bytes, the tag holds 137"},
        LayoutRow{"Ntag216ExactFill", 0x6D, Bytes{0x03, 0x00, 0xFE}, std::string(860, 'm'),
                  Bytes{0x03, 0xFF, 0x03, 0x64} + longUri(std::string(860, 'm')), ""},
        LayoutRow{"Ntag216OneByteTooMany",
                  0x6D,
                  Bytes{0x03, 0x00, 0xFE},
                  std::string(861, 'm'),
                  {},
                  "data too long for this tag: 873 bytes, the tag holds 872"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nfc::test
