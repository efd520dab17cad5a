// Every Type 2 kind the virtual tag plays, end to end through the real pcscd,
// plain and with a Lock Control TLV before the message: the UID, writes of a
// short text, of 250 bytes (three-byte TLV length), of a long record, of a
// message that fills the room and of one byte more, and /readnfc of each; the
// Ultralight kinds as they leave the factory, without a container. What the
// tag holds is read back from its memory.
#include <gtest/gtest.h>

#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }
std::string uriReply(const std::string& uri) { return R"({"code":200,"uri":")" + uri + R"("})"; }

struct KindRow {
    const char* name;
    vtag::TagType type;
    bool lockControl;
    std::size_t area;  // data area bytes, as the container gives them
};
void PrintTo(const KindRow& row, std::ostream* os) { *os << row.name; }

// The NDEF TLV of a URI record of "https://" + `text`: one-byte length, or
// FF hi lo with a short or a long record.
vtag::Bytes messageTlv(const std::string& text) {
    const std::size_t payload = text.size() + 1;
    vtag::Bytes record;
    if (payload <= 0xFF) {
        record = {0xD1, 0x01, static_cast<std::uint8_t>(payload)};
    } else {
        record = {
            0xC1, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload & 0xFF)};
    }
    record.insert(record.end(), {0x55, 0x04});
    record.insert(record.end(), text.begin(), text.end());
    vtag::Bytes tlv;
    if (record.size() <= 0xFE) {
        tlv = {0x03, static_cast<std::uint8_t>(record.size())};
    } else {
        tlv = {0x03, 0xFF, static_cast<std::uint8_t>(record.size() >> 8),
               static_cast<std::uint8_t>(record.size() & 0xFF)};
    }
    tlv.insert(tlv.end(), record.begin(), record.end());
    return tlv;
}

class TagKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(TagKinds, AreReadWrittenUpToTheirRoomAndKeepTheirLayout) {
    const KindRow& row = GetParam();
    RigOptions options;
    options.tag.type = row.type;
    options.tag.atr = vtag::atrOf(row.type);
    options.tag.lockControl = row.lockControl;
    options.tag.nfcFormat = true;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const vtag::Bytes control = row.lockControl ? vtag::layoutOf(row.type).lockControl : vtag::Bytes{};
    // After a Lock Control TLV, FF hi lo from offset 6 would straddle pages 5
    // and 6: two NULL TLVs move the message TLV to offset 7.
    auto padding = [&](const vtag::Bytes& tlv) -> std::size_t { return tlv[1] == 0xFF && !control.empty() ? 2 : 0; };
    auto room = [&](const vtag::Bytes& tlv) { return row.area - control.size() - padding(tlv); };
    // The longest text that fills the room, in the one-byte form (n + 7
    // bytes) or else with the long record (n + 12).
    std::size_t longest = row.area - control.size() - 7;
    if (longest > 249) longest = row.area - control.size() - (control.empty() ? 0 : 2) - 12;

    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})") << r.diagnostics();
    EXPECT_EQ(http.get("/readnfc").body, uriReply("")) << service.stdoutText();

    for (const std::size_t length : {std::size_t{16}, std::size_t{250}, std::size_t{300}, longest, longest + 1}) {
        const std::string text(length, 'k');
        SCOPED_TRACE(std::to_string(text.size()) + " bytes");
        const vtag::Bytes tlv = messageTlv(text);
        const vtag::Bytes before = r.tag().dataArea();
        const std::string body = http.postForm("/writenfc", {{"data", text}}).body;
        if (tlv.size() > room(tlv)) {
            EXPECT_GT(length, longest) << "a text that fits was refused";
            EXPECT_EQ(body, errorReply("data too long for this tag: " + std::to_string(tlv.size()) +
                                       " bytes, the tag holds " + std::to_string(room(tlv))))
                << service.stdoutText();
            EXPECT_EQ(r.tag().dataArea(), before) << "nothing written";
            continue;
        }
        EXPECT_EQ(body, kWritten) << service.stdoutText();
        // The control TLV kept, the NULL TLVs, the message TLV, and the
        // terminator unless the message fills the room.
        vtag::Bytes area = control;
        area.insert(area.end(), padding(tlv), 0x00);
        area.insert(area.end(), tlv.begin(), tlv.end());
        if (tlv.size() < room(tlv)) area.push_back(0xFE);
        const vtag::Bytes now = r.tag().dataArea();
        EXPECT_EQ(vtag::Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(area.size())), area);
        EXPECT_EQ(http.get("/readnfc").body, uriReply("https://" + text)) << service.stdoutText();
    }
}

// An Ultralight or Ultralight C as it leaves the factory: page 3 is 00 00 00 00
// and one-time programmable. Nothing is written to it, not even a container.
class FactoryBlankKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(FactoryBlankKinds, AreRefusedUntouched) {
    const KindRow& row = GetParam();
    ASSERT_FALSE(vtag::layoutOf(row.type).factoryFormatted);
    RigOptions options;
    options.tag.type = row.type;
    options.tag.atr = vtag::atrOf(row.type);
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const std::string name =
        row.type == vtag::TagType::UltralightC ? "MIFARE Ultralight C" : "MIFARE Ultralight family";
    const std::string refusal = errorReply("unsupported card: " + name + " without an NFC format");
    std::vector<vtag::Page> before;
    for (std::size_t page = 0; page < r.tag().pageCount(); ++page) before.push_back(r.tag().page(page));

    EXPECT_EQ(http.postForm("/writenfc", {{"data", std::string(180, 'c')}}).body, refusal) << service.stdoutText();
    EXPECT_EQ(http.postForm("/writenfc", {{"data", std::string(20, 'c')}}).body, refusal);
    EXPECT_EQ(http.get("/readnfc").body, refusal);

    for (std::size_t page = 0; page < before.size(); ++page) EXPECT_EQ(r.tag().page(page), before[page]) << page;
    for (const vtag::Exchange& exchange : r.tag().log()) {
        EXPECT_NE(exchange.command[1], 0xD6) << "a page written";
        if (exchange.command[1] == 0xB0) {
            EXPECT_EQ(exchange.command[3], 3) << "a page but page 3 read";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TagKinds,
                         ::testing::Values(KindRow{"Ultralight", vtag::TagType::Ultralight, false, 48},
                                           KindRow{"UltralightC", vtag::TagType::UltralightC, false, 144},
                                           KindRow{"UltralightCLockControl", vtag::TagType::UltralightC, true, 144},
                                           KindRow{"Ntag213", vtag::TagType::Ntag213, false, 144},
                                           KindRow{"Ntag213LockControl", vtag::TagType::Ntag213, true, 144},
                                           KindRow{"Ntag215", vtag::TagType::Ntag215, false, 496},
                                           KindRow{"Ntag215LockControl", vtag::TagType::Ntag215, true, 496},
                                           KindRow{"Ntag216", vtag::TagType::Ntag216, false, 872},
                                           KindRow{"Ntag216LockControl", vtag::TagType::Ntag216, true, 872}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kinds that leave the factory without a container (the NTAG21x are
// formatted in production).
INSTANTIATE_TEST_SUITE_P(Kinds, FactoryBlankKinds,
                         ::testing::Values(KindRow{"Ultralight", vtag::TagType::Ultralight, false, 48},
                                           KindRow{"UltralightC", vtag::TagType::UltralightC, false, 144}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
