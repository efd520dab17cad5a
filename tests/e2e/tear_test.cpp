// A write never leaves a tag half-written or reported wrongly, end to end: the
// service binary, a private pcscd with the virtual reader, the virtual tag,
// real sockets. The tag's raw pages are read from its memory after each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console_window.hpp"
#include "lifted_write.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
const std::string kUrlEncoded = "application/x-www-form-urlencoded";
const vtag::Bytes kReadCc{0xFF, 0xB0, 0x00, 0x03, 0x10};
const vtag::Bytes kClosing{0xFF, 0x00, 0x52, 0xFF, 0xFF};
// NTAG213: data area from page 4 to page 39.
constexpr std::size_t kFirstConfigPage = 40;

std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }
bool isFailure(const std::string& body) { return body.rfind(R"({"code":500,"error":")", 0) == 0; }

// The NDEF message of the URI "https://" + text as pages from page 4.
std::vector<vtag::Page> messagePages(const std::string& text) {
    const auto n = static_cast<std::uint8_t>(text.size());
    vtag::Bytes m{0x03, static_cast<std::uint8_t>(n + 5), 0xD1, 0x01, static_cast<std::uint8_t>(n + 1), 0x55, 0x04};
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0xFE);
    m.resize((m.size() + 3) / 4 * 4, 0x00);
    std::vector<vtag::Page> pages(m.size() / 4);
    for (std::size_t i = 0; i < m.size(); ++i) pages[i / 4][i % 4] = m[i];
    return pages;
}

// Puts `text`'s message on the tag from page 4, and behind it, up to the end of
// the data area, bytes that no new message holds in the same place.
void putOldMessage(vtag::Tag& tag, const std::string& text) {
    tag.resetMemory();
    const auto pages = messagePages(text);
    for (std::size_t p = 4; p < kFirstConfigPage; ++p) {
        const std::size_t i = p - 4;
        tag.setPage(p, i < pages.size() ? pages[i] : vtag::Page{0xA0, 0xB1, 0xC2, static_cast<std::uint8_t>(p)});
    }
}

// ---------------------------------------------------------------------------

// What the tag holds after a write that may have been torn.
using State = lifted::LiftState;
using lifted::name;

// The raw pages against the three states that a write may leave: the memory
// as it was; page 4 announcing an empty message (03 00 D1 01) with the new
// pages written so far in order from page 5 and the old ones after them; the
// whole new message. Every page outside the message stays as it was.
State classify(const vtag::Bytes& before, const std::vector<vtag::Page>& now, const std::vector<vtag::Page>& fresh) {
    auto old = [&](std::size_t p) {
        return vtag::Page{before[4 * p], before[4 * p + 1], before[4 * p + 2], before[4 * p + 3]};
    };
    for (std::size_t p = 0; p < now.size(); ++p) {
        if ((p < 4 || p >= 4 + fresh.size()) && now[p] != old(p)) return State::Other;
    }
    bool allOld = true, allNew = true;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        allOld = allOld && now[4 + i] == old(4 + i);
        allNew = allNew && now[4 + i] == fresh[i];
    }
    if (allOld) return State::OldMessage;
    if (allNew) return State::NewMessage;
    vtag::Page empty = fresh[0];
    empty[1] = 0x00;
    if (now[4] != empty) return State::Other;
    std::size_t i = 1;
    while (i < fresh.size() && now[4 + i] == fresh[i]) ++i;
    for (; i < fresh.size(); ++i) {
        if (now[4 + i] != old(4 + i)) return State::Other;
    }
    return State::EmptyMessage;
}

// The card is lifted after each APDU of a 100-byte write in turn, over a tag
// that holds an old message with other bytes behind it, behind a reader that
// reads four pages at a time and one that reads one page whatever Le asks.
// Whatever the point, the tag holds the old message, an empty one or the whole
// new one, and the reply is a failure unless it holds the new one.
struct TearRow {
    const char* name;
    vtag::ReaderBehaviour reader;
    std::size_t pagesPerRead;
};
void PrintTo(const TearRow& row, std::ostream* os) { *os << row.name; }

class TearOnReaders : public ::testing::TestWithParam<TearRow> {};

TEST_P(TearOnReaders, CardLiftedAfterEachApduLeavesOldEmptyOrNewMessage) {
    RigOptions options;
    options.tag.reader = GetParam().reader;
    Rig r(options);
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    const std::string oldText = "old.example/kept";
    const std::string newText = "new.example/" + std::string(88, 'n');  // 100 bytes: pages 4 to 30
    const auto fresh = messagePages(newText);
    ASSERT_EQ(fresh.size(), 27u);
    // The container read, (for a reader of one page a read, page 4's read to
    // find where the message starts,) page 4 empty, pages 5 to 30, their reads
    // (seven of four pages, or 26 of one), page 4, its read, the closing
    // command.
    const std::size_t perRead = GetParam().pagesPerRead;
    const std::size_t apdus = 1 + (perRead == 1 ? 1 : 0) + 1 + 26 + (26 + perRead - 1) / perRead + 1 + 1 + 1;
    const std::size_t pageFourAt = apdus - 2;  // the APDU that writes the real length

    std::set<State> seen;
    for (std::size_t n = 0; n <= apdus; ++n) {
        SCOPED_TRACE("lifted after APDU " + std::to_string(n));
        putOldMessage(r.tag(), oldText);
        const vtag::Bytes before = r.tag().memory();
        r.tag().clearLog();
        r.tag().liftAfter(n);
        const std::string body =
            http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=" + newText).body;
        const State state = classify(before, r.tag().pages(), fresh);
        seen.insert(state);

        lifted::expectOldEmptyOrNew(r.tag(), state, body, n, apdus, oldText, newText, vtag::toHex(r.tag().memory()));
        if (n < pageFourAt - 1) {
            EXPECT_NE(state, State::NewMessage) << "page 4 before its turn";
        }
        if (n >= pageFourAt) {
            EXPECT_EQ(state, State::NewMessage) << name(state);
        }
        ASSERT_TRUE(lifted::putBackAfterLift(r, n));
    }
    lifted::expectAllThreeAndWritesGoOn(seen, r, http);
}

INSTANTIATE_TEST_SUITE_P(Readers, TearOnReaders,
                         ::testing::Values(TearRow{"FourPagesPerRead", vtag::ReaderBehaviour::Standard, 4},
                                           TearRow{"OnePagePerRead", vtag::ReaderBehaviour::OnePagePerRead, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a data area reads as, by its first NDEF message TLV (past NULL, Lock
// and Memory Control TLVs): an empty one (length 00 or FF 00 00), else the
// URI the tag's decoder finds; "" for anything else.
std::string areaReading(const vtag::Tag& tag) {
    const vtag::Bytes area = tag.dataArea();
    std::size_t i = 0;
    while (i < area.size() && area[i] != 0x03) {
        if (area[i] == 0x00) {
            ++i;
        } else if ((area[i] == 0x01 || area[i] == 0x02) && i + 1 < area.size()) {
            i += 2 + area[i + 1];
        } else {
            return "";
        }
    }
    if (i + 1 >= area.size()) return "";
    const bool empty =
        area[i + 1] == 0x00 || (area[i + 1] == 0xFF && i + 3 < area.size() && area[i + 2] == 0 && area[i + 3] == 0);
    if (empty) return "(empty)";
    return tag.ndefUri().value_or("");
}

// The lift after each APDU over the writes that the tag's own layout shapes:
// a long record with the three-byte length, and messages after a Lock Control
// TLV, moved by NULL TLVs when the three-byte length would straddle two pages.
// Whatever the point, the tag reads as the old message, an empty one or the
// new one, the control TLV stays, and the reply is a failure unless the tag
// holds the new message.
struct LayoutTearRow {
    const char* name;
    vtag::TagType type;
    bool lockControl;
    std::size_t oldBytes;
    std::size_t newBytes;
};
void PrintTo(const LayoutTearRow& row, std::ostream* os) { *os << row.name; }

class TearOverLayouts : public ::testing::TestWithParam<LayoutTearRow> {};

TEST_P(TearOverLayouts, CardLiftedAfterEachApduLeavesOldEmptyOrNewMessage) {
    const LayoutTearRow& row = GetParam();
    RigOptions options;
    options.tag.type = row.type;
    options.tag.lockControl = row.lockControl;
    Rig r(options);
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    const std::string oldText = "old.example/" + std::string(row.oldBytes - 12, 'o');
    const std::string newText = "new.example/" + std::string(row.newBytes - 12, 'n');
    auto write = [&](const std::string& text) {
        return http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=" + text).body;
    };
    // The old message as the service writes it; the APDUs of a whole write.
    r.tag().resetMemory();
    ASSERT_EQ(write(oldText), kWritten) << r.diagnostics();
    const vtag::Bytes oldMemory = r.tag().memory();
    r.tag().clearLog();
    ASSERT_EQ(write(newText), kWritten);
    const std::size_t apdus = r.tag().apduCount();
    const vtag::Bytes control = row.lockControl ? vtag::layoutOf(row.type).lockControl : vtag::Bytes{};

    std::set<std::string> seen;
    for (std::size_t n = 0; n <= apdus; ++n) {
        SCOPED_TRACE("lifted after APDU " + std::to_string(n));
        for (std::size_t p = 0; p < r.tag().pageCount(); ++p) {
            r.tag().setPage(p, {oldMemory[4 * p], oldMemory[4 * p + 1], oldMemory[4 * p + 2], oldMemory[4 * p + 3]});
        }
        r.tag().clearLog();
        r.tag().liftAfter(n);
        const std::string body = write(newText);
        const std::string reading = areaReading(r.tag());
        const bool isNew = reading == "https://" + newText;
        EXPECT_TRUE(reading == "https://" + oldText || reading == "(empty)" || isNew)
            << reading << "\n"
            << vtag::toHex(r.tag().dataArea());
        seen.insert(isNew ? "new" : reading == "(empty)" ? "empty" : "old");
        if (!isNew) {
            EXPECT_TRUE(isFailure(body)) << body;
        }
        if (n == apdus) {
            EXPECT_EQ(body, kWritten);
        }
        const vtag::Bytes area = r.tag().dataArea();
        EXPECT_TRUE(std::equal(control.begin(), control.end(), area.begin())) << "the control TLV stays";

        ASSERT_TRUE(r.tag().waitForApdus(std::max<std::size_t>(n, 1), 5000ms)) << "the lift never came\n"
                                                                               << r.diagnostics();
        r.reinsertCard();
        r.tag().clearScripts();
    }
    EXPECT_EQ(seen, (std::set<std::string>{"old", "empty", "new"}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TearOverLayouts,
    ::testing::Values(LayoutTearRow{"LongRecord", vtag::TagType::Ntag215, false, 40, 256},
                      LayoutTearRow{"LockControlThreeByteLength", vtag::TagType::Ntag215, true, 40, 250},
                      LayoutTearRow{"LockControlOneByteAfterThreeByte", vtag::TagType::Ntag215, true, 260, 60},
                      LayoutTearRow{"LockControlNtag213", vtag::TagType::Ntag213, true, 20, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A page the tag acknowledges but does not keep: the read-back finds it, the
// write fails with the page and the bytes it holds, and page 4 still
// announces an empty message.
TEST(Tear, SilentlyDroppedPageFailsTheWriteWithItsPage) {
    Rig r;
    r.startService();
    HttpClient http;
    const std::string newText = "new.example/" + std::string(18, 'd');  // pages 4 to 13
    for (std::uint8_t dropped : {std::uint8_t{6}, std::uint8_t{11}, std::uint8_t{13}}) {
        SCOPED_TRACE("page " + std::to_string(dropped));
        putOldMessage(r.tag(), "old.example/kept/longer/than/the/new");
        const vtag::Page old = r.tag().page(dropped);
        r.tag().clearLog();
        r.tag().setHook([dropped](std::span<const std::uint8_t> cmd) -> std::optional<vtag::Bytes> {
            if (cmd.size() == 9 && cmd[1] == 0xD6 && cmd[3] == dropped) return vtag::Bytes{0x90, 0x00};
            return std::nullopt;
        });
        const std::string body =
            http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=" + newText).body;
        r.tag().clearScripts();

        std::string shown = vtag::toHex(old);
        std::transform(shown.begin(), shown.end(), shown.begin(),
                       [](char c) { return c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c; });
        EXPECT_EQ(body, errorReply("寫入失敗: page " + std::to_string(dropped) + " reads back " + shown));
        EXPECT_EQ(r.tag().page(dropped), old);
        vtag::Page empty = messagePages(newText)[0];
        empty[1] = 0x00;
        EXPECT_EQ(r.tag().page(4), empty);
        EXPECT_EQ(r.tag().uriRecord(), std::nullopt);
        const auto log = r.tag().log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().command[1], 0xB0) << "the failing read is the last command: no closing command";
    }
}

// A container the write must not go past: nothing but its read reaches the tag.
TEST(Tear, ContainerThatForbidsTheWriteIsRefusedBeforeAnyPage) {
    Rig r;
    r.startService();
    HttpClient http;
    struct Case {
        const char* what;
        vtag::Page cc;
        std::string error;
    } cases[] = {
        {"read-only", {0xE1, 0x10, 0x12, 0x0F}, "tag is read-only"},
        {"mapping version 2.0", {0xE1, 0x20, 0x12, 0x00}, "unsupported NDEF mapping version 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putOldMessage(r.tag(), "old.example/kept");
        r.tag().setCapabilityContainer(c.cc);
        const vtag::Bytes before = r.tag().memory();
        r.tag().clearLog();
        EXPECT_EQ(http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=new.example/x").body,
                  errorReply(c.error));
        EXPECT_EQ(r.tag().memory(), before);
        std::vector<vtag::Bytes> commands;
        for (const auto& e : r.tag().log()) commands.push_back(e.command);
        EXPECT_EQ(commands, std::vector<vtag::Bytes>{kReadCc});
    }
}

// A raw connection that sends a head and part of its body, then ends: with
// the end of its sending side (the answer can still come), or with a reset.
struct CutOffOutcome {
    std::string received;
};

CutOffOutcome sendCutOff(const std::string& head, const std::string& partialBody, bool reset) {
    CutOffOutcome out;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kServicePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return out;
    }
    const std::string bytes = head + partialBody;
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(100ms);  // the service has read what came and waits for the rest
    if (reset) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        return out;
    }
    ::shutdown(fd, SHUT_WR);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.received.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// A body that breaks off mid-upload runs no card operation: the tag keeps its
// old message, the console shows no echo line and no card trace, and the
// request log line shows 400 with the error. The client that is still there
// gets an empty 400 and the close.
TEST(Tear, BodyCutOffMidUploadWritesNothing) {
    Rig r;
    auto& service = r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    const std::string multipartBody = "--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nnew.example/x\r\n";
    struct Case {
        const char* what;
        std::string contentType;
        std::string partialBody;
        bool reset;
    } cases[] = {
        {"url-encoded, sending side closed", kUrlEncoded, "data=new.example/x&pad=ppp", false},
        {"multipart, sending side closed", "multipart/form-data; boundary=b", multipartBody, false},
        {"url-encoded, reset", kUrlEncoded, "data=new.example/x&pad=ppp", true},
        {"multipart, reset", "multipart/form-data; boundary=b", multipartBody, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putOldMessage(r.tag(), "old.example/kept");
        const vtag::Bytes before = r.tag().memory();
        r.tag().clearLog();
        ConsoleWindow console(service);
        const std::string head = "POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: " + c.contentType +
                                 "\r\nContent-Length: " + std::to_string(c.partialBody.size() + 200) + "\r\n\r\n";
        CutOffOutcome out = sendCutOff(head, c.partialBody, c.reset);
        const std::string text = console.text();

        if (!c.reset) {
            EXPECT_EQ(out.received.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out.received;
            EXPECT_NE(out.received.find("\r\nContent-Length: 0\r\n"), std::string::npos) << out.received;
            EXPECT_NE(out.received.find("\r\nConnection: close\r\n"), std::string::npos) << out.received;
            EXPECT_TRUE(out.received.ends_with("\r\n\r\n")) << out.received;
        }
        EXPECT_NE(text.find("| 400 |"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("POST     \"/writenfc\"\nError #01: request body cut off after " +
                                   std::to_string(c.partialBody.size()) + " bytes\n"))
            << text;
        EXPECT_EQ(text.find("data "), std::string::npos) << text;
        EXPECT_EQ(text.find("Found"), std::string::npos) << text;
        EXPECT_TRUE(r.tag().log().empty()) << r.tag().log().size() << " exchanges with the tag";
        EXPECT_EQ(r.tag().memory(), before);
        EXPECT_EQ(r.tag().ndefUri(), "https://old.example/kept");
    }
    HttpClient http;
    EXPECT_EQ(http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=after/cut").body, kWritten);
    EXPECT_EQ(r.tag().ndefUri(), "https://after/cut");
}

}  // namespace
