// Every Type 2 kind the virtual tag plays, end to end through the real pcscd,
// plain and with a Lock Control TLV before the message: the UID, writes of a
// short text, of 250 bytes (three-byte TLV length), of a long record and of
// one byte more than the tag holds, and /readnfc of each. What the tag holds
// is read back from its memory.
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

// What a write of `text` leaves at the start of the data area: the control
// TLV kept, NULL TLVs when the three-byte length would straddle pages 5 and 6,
// the NDEF TLV, the terminator.
vtag::Bytes expectedArea(const vtag::Bytes& control, const std::string& text) {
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
    vtag::Bytes area = control;
    if (record.size() <= 0xFE) {
        area.insert(area.end(), {0x03, static_cast<std::uint8_t>(record.size())});
    } else {
        if (!control.empty()) area.insert(area.end(), {0x00, 0x00});
        area.insert(area.end(), {0x03, 0xFF, static_cast<std::uint8_t>(record.size() >> 8),
                                 static_cast<std::uint8_t>(record.size() & 0xFF)});
    }
    area.insert(area.end(), record.begin(), record.end());
    area.push_back(0xFE);
    return area;
}

class TagKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(TagKinds, AreReadWrittenUpToTheirRoomAndKeepTheirLayout) {
    const KindRow& row = GetParam();
    RigOptions options;
    options.tag.type = row.type;
    options.tag.atr = vtag::atrOf(row.type);
    options.tag.lockControl = row.lockControl;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const vtag::Bytes control = row.lockControl ? vtag::layoutOf(row.type).lockControl : vtag::Bytes{};

    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})") << r.diagnostics();
    EXPECT_EQ(http.get("/readnfc").body, uriReply("")) << service.stdoutText();

    for (const std::size_t length : {std::size_t{16}, std::size_t{250}, std::size_t{300}, std::size_t{0}}) {
        // 0: one byte more than the tag holds, in the length form it needs.
        std::string text(length, 'k');
        if (length == 0) {
            std::size_t n = row.area - control.size() - 7;  // one-byte length: n + 8 bytes
            if (n > 249) n = row.area - control.size() - (control.empty() ? 0 : 2) - 12;  // long record: n + 13
            text.assign(n, 'k');
        }
        SCOPED_TRACE(std::to_string(text.size()) + " bytes");
        const vtag::Bytes area = expectedArea(control, text);
        // Counted as the error counts them: the TLV with its terminator, and the
        // room from the message's start less the NULL TLVs it needs.
        const std::size_t padding = text.size() > 249 && !control.empty() ? 2 : 0;
        const std::size_t tlv = area.size() - control.size() - padding;
        const std::size_t holds = row.area - control.size() - padding;
        const vtag::Bytes before = r.tag().dataArea();
        const std::string body = http.postForm("/writenfc", {{"data", text}}).body;
        if (tlv > holds) {
            EXPECT_EQ(body, errorReply("data too long for this tag: " + std::to_string(tlv) + " bytes, the tag holds " +
                                       std::to_string(holds)))
                << service.stdoutText();
            EXPECT_EQ(r.tag().dataArea(), before) << "nothing written";
            continue;
        }
        EXPECT_NE(length, 0u) << "written past the room";
        EXPECT_EQ(body, kWritten) << service.stdoutText();
        const vtag::Bytes now = r.tag().dataArea();
        EXPECT_EQ(vtag::Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(area.size())), area);
        EXPECT_EQ(http.get("/readnfc").body, uriReply("https://" + text)) << service.stdoutText();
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

}  // namespace
