// POST /writenfc end to end: the service binary, a private pcscd with the
// virtual reader, the virtual tag, real sockets. What a write left on the tag
// is read back from the tag's memory, never taken from the console.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console_window.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;

const std::string kWritten = R"({"code":200,"msg":"寫入成功"})";
const std::string kUrlEncoded = "application/x-www-form-urlencoded";
const vtag::Bytes kReadCc{0xFF, 0xB0, 0x00, 0x03, 0x10};
const vtag::Bytes kClosing{0xFF, 0x00, 0x52, 0xFF, 0xFF};

std::string errorReply(const std::string& text) { return R"({"code":500,"error":")" + text + R"("})"; }

// "\tstate: 34" and the like hold pcsc-lite's state bits: masked, so that a
// trace compares whatever the library reports there.
std::string maskState(std::string text) {
    const std::string key = "\tstate: ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t end = text.find('\n', at);
        text.replace(at + key.size(), end - at - key.size(), "*");
    }
    return text;
}

// The NDEF message of the URI "https://" + text, as the tag should hold it
// from page 4 on (TLV, short URI record with identifier code 04, terminator).
vtag::Bytes message(const std::string& text) {
    const auto n = static_cast<std::uint8_t>(text.size());
    vtag::Bytes m{0x03, static_cast<std::uint8_t>(n + 5), 0xD1, 0x01, static_cast<std::uint8_t>(n + 1), 0x55, 0x04};
    // Byte by byte: g++ 12 takes the range insert here for a write past the end
    // (-Warray-bounds, a false report).
    for (char c : text) m.push_back(static_cast<std::uint8_t>(c));
    m.push_back(0xFE);
    return m;
}

vtag::Page pageOf(const vtag::Bytes& bytes, std::size_t index) {
    vtag::Page p{};
    for (std::size_t k = 0; k < 4; ++k)
        if (4 * index + k < bytes.size()) p[k] = bytes[4 * index + k];
    return p;
}

// Page 4 of `message` with the TLV length 00: the empty message that stands on
// the tag until the rest of the message is written and read back.
vtag::Page emptyMessagePage(const vtag::Bytes& message) {
    vtag::Page p = pageOf(message, 0);
    p[1] = 0x00;
    return p;
}

std::vector<vtag::Bytes> commands(const vtag::Tag& tag) {
    std::vector<vtag::Bytes> out;
    for (const auto& ex : tag.log()) out.push_back(ex.command);
    return out;
}

bool isPageWrite(const vtag::Bytes& cmd) { return cmd.size() == 9 && cmd[0] == 0xFF && cmd[1] == 0xD6; }

std::size_t pageWrites(const vtag::Tag& tag) {
    std::size_t n = 0;
    for (const auto& cmd : commands(tag)) n += isPageWrite(cmd);
    return n;
}

HttpResponse postUrlEncoded(HttpClient& http, const std::string& body) {
    return http.request("POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, body);
}

long procStatusKib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// A raw connection for bodies that the service may stop reading: the request
// is sent on a thread of its own while everything the service sends back is
// read until it closes the connection.
struct RawExchange {
    std::string received;
    int receiveEnd = 0;     // 0: orderly close (EOF); else the errno that ended reading
    bool keptOpen = false;  // the whole answer came and the connection stays open
};

RawExchange exchangeRaw(const std::string& head, std::size_t bodyLength,
                        const std::function<std::string(std::size_t offset)>& bodyChunk) {
    RawExchange result;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kServicePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return result;
    }
    auto sendAll = [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            bytes.remove_prefix(std::size_t(n));
        }
        return 0;
    };
    // The service may close before it has all: a failed send just ends sending.
    std::thread sender([&] {
        bool sending = sendAll(head) == 0;
        for (std::size_t offset = 0; sending && offset < bodyLength;) {
            std::string chunk = bodyChunk(offset);
            offset += chunk.size();
            sending = sendAll(chunk) == 0;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
            result.receiveEnd = ETIMEDOUT;
            break;
        }
        char buf[16384];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result.receiveEnd = n == 0 ? 0 : errno;
            break;
        }
        result.received.append(buf, std::size_t(n));
        // A whole answer on a connection that stays open ends the reading.
        const auto headEnd = result.received.find("\r\n\r\n");
        const auto length = result.received.find("Content-Length: ");
        if (headEnd != std::string::npos && length < headEnd && result.received.find("Connection: close") > headEnd &&
            result.received.size() >= headEnd + 4 + std::stoul(result.received.substr(length + 16))) {
            result.keptOpen = true;
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);  // ends a sender still blocked
    sender.join();
    ::close(fd);
    return result;
}

// ---------------------------------------------------------------------------

TEST(Write, WorkedExampleTraceTagAndReply) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    ConsoleWindow console(service);
    HttpResponse res = postUrlEncoded(http, "data=abc");

    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.body, kWritten);
    EXPECT_EQ(res.body.size(), 33u);

    // Data area from page 4: the message, the fill byte, then the factory zeros.
    vtag::Bytes area = r.tag().dataArea();
    vtag::Bytes expected = {0x03, 0x08, 0xD1, 0x01, 0x04, 0x55, 0x04, 0x61, 0x62, 0x63, 0xFE, 0x00, 0x00};
    EXPECT_EQ(vtag::toHex(vtag::Bytes(area.begin(), area.begin() + 13)), vtag::toHex(expected));
    EXPECT_EQ(r.tag().ndefUri(), "https://abc");

    // Page 4 first announces an empty message, and its real length goes in
    // once the pages after it were read back.
    EXPECT_EQ(commands(r.tag()), (std::vector<vtag::Bytes>{
                                     kReadCc,
                                     {0xFF, 0xD6, 0x00, 0x04, 0x04, 0x03, 0x00, 0xD1, 0x01},
                                     {0xFF, 0xD6, 0x00, 0x05, 0x04, 0x04, 0x55, 0x04, 0x61},
                                     {0xFF, 0xD6, 0x00, 0x06, 0x04, 0x62, 0x63, 0xFE, 0x00},
                                     {0xFF, 0xB0, 0x00, 0x05, 0x10},
                                     {0xFF, 0xD6, 0x00, 0x04, 0x04, 0x03, 0x08, 0xD1, 0x01},
                                     {0xFF, 0xB0, 0x00, 0x04, 0x10},
                                     kClosing,
                                 }));

    const std::string out = maskState(console.text());
    const std::string trace =
        "data abc\n"
        "Found 2 readers:\n"
        "[0] Virtual PCD 00 00\n"
        "[1] Virtual PCD 00 01\n"
        "Connecting to card in  Virtual PCD 00 00\n"
        "Card status:\n"
        "\treader: Virtual PCD 00 00\n"
        "\tstate: *\n"
        "\tactive protocol: 2\n"
        "\tatr: 3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 03 00 00 00 00 68\n"
        "Card: MIFARE Ultralight family\n"
        "[255 176 0 3 16]\n"
        "Transmit:\n"
        "\tc-apdu: ff b0 00 03 10\n"
        "\tr-apdu: e1 10 12 00 03 00 fe 00 00 00 00 00 00 00 00 00 90 00\n"
        "Tag data area: 144 bytes\n"
        "[255 214 0 4 4 3 0 209 1]\n"
        "Transmit:\n"
        "\tc-apdu: ff d6 00 04 04 03 00 d1 01\n"
        "\tr-apdu: 90 00\n"
        "[255 214 0 5 4 4 85 4 97]\n"
        "Transmit:\n"
        "\tc-apdu: ff d6 00 05 04 04 55 04 61\n"
        "\tr-apdu: 90 00\n"
        "[255 214 0 6 4 98 99 254 0]\n"
        "Transmit:\n"
        "\tc-apdu: ff d6 00 06 04 62 63 fe 00\n"
        "\tr-apdu: 90 00\n"
        "[255 176 0 5 16]\n"
        "Transmit:\n"
        "\tc-apdu: ff b0 00 05 10\n"
        "\tr-apdu: 04 55 04 61 62 63 fe 00 00 00 00 00 00 00 00 00 90 00\n"
        "[255 214 0 4 4 3 8 209 1]\n"
        "Transmit:\n"
        "\tc-apdu: ff d6 00 04 04 03 08 d1 01\n"
        "\tr-apdu: 90 00\n"
        "[255 176 0 4 16]\n"
        "Transmit:\n"
        "\tc-apdu: ff b0 00 04 10\n"
        "\tr-apdu: 03 08 d1 01 04 55 04 61 62 63 fe 00 00 00 00 00 90 00\n"
        "\n"
        "\tr-apdu: 90 00\n"
        "Done\n";
    // The echo line opens the request's output; the log line follows the trace.
    EXPECT_EQ(out.substr(0, trace.size()), trace) << out;
    EXPECT_EQ(out.find('\n', trace.size()), out.size() - 1) << out;
}

// How the field "data" is read from the body, and that the text reaches the tag
// as "https://" + text and the console as the echo line before the card trace.
TEST(Write, FormFieldReachesEchoLineAndTag) {
    const std::string han = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";  // three Chinese characters, 9 bytes
    const std::string mp = "multipart/form-data; boundary=XyZ";
    struct Case {
        const char* what;
        std::string target;
        Headers headers;
        std::string body;
        std::string text;
    } cases[] = {
        {"escaped slash", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=abc%2Fdef", "abc/def"},
        {"plus is a space", "/writenfc", {{"Content-Type", kUrlEncoded}}, "a=1&data=x+y", "x y"},
        {"non-ASCII escaped", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=" + percentEncode(han), han},
        {"non-ASCII raw", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=" + han, han},
        {"already https://",
         "/writenfc",
         {{"Content-Type", kUrlEncoded}},
         "data=https%3A%2F%2Fexample.com%2Fp",
         "https://example.com/p"},
        {"query only, no body", "/writenfc?data=abc", {}, "", ""},
        {"JSON body", "/writenfc", {{"Content-Type", "application/json"}}, R"({"data":"abc"})", ""},
        {"first occurrence", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=1&data=2", "1"},
        {"unescaped semicolon", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=a;b", ""},
        {"escaped semicolon", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=a%3Bb", "a;b"},
        {"media type case and parameters",
         "/writenfc",
         {{"Content-Type", "Application/X-WWW-Form-URLEncoded; charset=UTF-8"}},
         "data=cased",
         "cased"},
        {"multipart field",
         "/writenfc",
         {{"Content-Type", mp}},
         "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nexample.org/m p\r\n--XyZ--\r\n",
         "example.org/m p"},
        {"multipart file named data",
         "/writenfc",
         {{"Content-Type", mp}},
         "--XyZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"d.txt\"\r\n"
         "Content-Type: text/plain\r\n\r\nfile content\r\n--XyZ--\r\n",
         ""},
        {"multipart file then field",
         "/writenfc",
         {{"Content-Type", mp}},
         "--XyZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"d.txt\"\r\n\r\nfile\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nfield\r\n--XyZ--\r\n",
         "field"},
        {"multipart without boundary",
         "/writenfc",
         {{"Content-Type", "multipart/form-data"}},
         "--XyZ\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nabc\r\n--XyZ--\r\n",
         ""},
    };

    Rig r;
    auto& service = r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});  // no engine notices among the lines
    HttpClient http;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.tag().resetMemory();
        ConsoleWindow console(service);
        HttpResponse res = http.request("POST", c.target, c.headers, c.body);
        EXPECT_EQ(res.body, kWritten) << r.diagnostics();
        auto record = r.tag().uriRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->code, 0x04);
        EXPECT_EQ(record->rest, c.text);
        const std::string out = console.text();
        EXPECT_EQ(out.rfind("data " + c.text + "\nFound 2 readers:\n", 0), 0u) << out;
    }
}

// Only a text no NDEF message could carry (its long record past the three-byte
// TLV length's FFFE) is refused before the card. The form keeps no more of it
// than a message carries, so no echo line either.
TEST(Write, TextOverTheLengthBytesIsRefusedBeforeAnyCardAccess) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    const std::string text(65527, 'a');
    ConsoleWindow console(service);
    EXPECT_EQ(postUrlEncoded(http, "data=" + text).body, errorReply("data too long: 65527 bytes (at most 65526)"));
    EXPECT_TRUE(r.tag().log().empty());
    const std::string out = console.text();
    // The request log line alone: no echo line, no card trace at all.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_NE(out.find("\"/writenfc\""), std::string::npos) << out;
}

// NTAG213: 144 bytes of data area (pages 4 to 39), configuration from page 40.
TEST(Write, MessageLargerThanTheTagIsRefusedAndLeavesItUntouched) {
    Rig r;
    r.startService();
    HttpClient http;
    struct Case {
        std::size_t length;
        std::string reply;
    } cases[] = {
        {136, kWritten},  // 143 TLV bytes and the terminator: pages 4 to 39 exactly
        {137, kWritten},  // 144 TLV bytes fill the data area: no terminator
        {138, errorReply("data too long for this tag: 145 bytes, the tag holds 144")},
        {200, errorReply("data too long for this tag: 207 bytes, the tag holds 144")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        r.tag().resetMemory();
        r.tag().clearLog();
        const vtag::Bytes before = r.tag().memory();
        const std::string text = "e.x/" + std::string(c.length - 4, 'q');
        EXPECT_EQ(postUrlEncoded(http, "data=" + text).body, c.reply);
        const vtag::Bytes after = r.tag().memory();
        // Configuration pages 40 to 44 stay as they were either way.
        EXPECT_EQ(vtag::Bytes(after.begin() + 40 * 4, after.end()), vtag::Bytes(before.begin() + 40 * 4, before.end()));
        if (c.reply == kWritten) {
            EXPECT_EQ(r.tag().ndefUri(), "https://" + text);
            EXPECT_EQ(pageWrites(r.tag()), 37u);  // page 4 twice
        } else {
            EXPECT_EQ(after, before);
            EXPECT_EQ(commands(r.tag()), std::vector<vtag::Bytes>{kReadCc});
        }
    }
}

TEST(Write, LongTextsFitAnNtag215) {
    RigOptions options;
    options.tag.type = vtag::TagType::Ntag215;
    Rig r(options);
    r.startService();
    HttpClient http;
    for (std::size_t length : {200u, 249u}) {
        SCOPED_TRACE(length);
        r.tag().resetMemory();
        r.tag().clearLog();
        const std::string text = "example.com/" + std::string(length - 12, 'z');
        EXPECT_EQ(postUrlEncoded(http, "data=" + text).body, kWritten);
        EXPECT_EQ(r.tag().ndefUri(), "https://" + text);
        const auto cmds = commands(r.tag());
        std::size_t highest = 0;
        for (const auto& cmd : cmds)
            if (isPageWrite(cmd)) highest = std::max<std::size_t>(highest, cmd[3]);
        EXPECT_EQ(highest, 4 + (length + 8 + 3) / 4 - 1);  // 249 bytes: page 68
        ASSERT_FALSE(cmds.empty());
        EXPECT_EQ(cmds.back(), kClosing);
    }
}

TEST(Write, RefusedPageStopsTheWrite) {
    Rig r;
    r.startService();
    r.tag().refusePage(6);
    HttpClient http;
    const std::string text = "abcdefghij";  // 18 message bytes: pages 4 to 8
    EXPECT_EQ(postUrlEncoded(http, "data=" + text).body, errorReply("寫入失敗: page 6 answered 63 00"));
    const vtag::Bytes m = message(text);
    EXPECT_EQ(r.tag().page(4), emptyMessagePage(m));  // the real length never came
    EXPECT_EQ(r.tag().page(5), pageOf(m, 1));
    EXPECT_EQ(r.tag().page(6), (vtag::Page{0, 0, 0, 0}));
    const auto cmds = commands(r.tag());
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back()[3], 6);  // nothing after the refused page, no closing command
    EXPECT_EQ(pageWrites(r.tag()), 3u);
}

// The card leaves the reader right after answering the container read and
// `pagesWritten` pages (page 4 with length 00 first): the next exchange fails
// at the PC/SC level. The lift
// races the vpcd driver: a command that it sent before the reset reached it
// comes back as an empty answer instead (pcscd then logs no failed transmit).
// Such a run says nothing about the service and is repeated.
TEST(Write, CardLiftedMidWrite) {
    Rig r;
    auto& service = r.startService();
    HttpClient http;
    const std::string failedTransmit = "could not send apdu or receive rapdu";
    const std::string text = "abcdefghij";  // pages 4 to 8, then their read
    const vtag::Bytes m = message(text);
    const vtag::Bytes factory = r.tag().memory();
    for (std::size_t pagesWritten : {0u, 2u, 5u}) {
        SCOPED_TRACE(pagesWritten);
        bool failedAtPcsc = false;
        for (int attempt = 0; attempt < 5 && !failedAtPcsc; ++attempt) {
            r.tag().resetMemory();
            r.tag().liftAfter(1 + pagesWritten);
            const std::size_t failuresBefore = count(r.pcscd().log(), failedTransmit);
            ConsoleWindow console(service);
            const std::string body = postUrlEncoded(http, "data=" + text).body;
            const std::string out = console.text();
            failedAtPcsc = count(r.pcscd().log(), failedTransmit) > failuresBefore;
            if (failedAtPcsc) {
                EXPECT_EQ(body, errorReply("scard: error(80100016): Transaction failed.")) << r.diagnostics();
                for (std::size_t i = 0; i < 5; ++i) {
                    const vtag::Page written = i == 0 ? emptyMessagePage(m) : pageOf(m, i);
                    EXPECT_EQ(r.tag().page(4 + i), i < pagesWritten ? written : pageOf(factory, 4 + i))
                        << "page " << 4 + i;
                }
                // The container read and each page printed its command and its
                // answer; the failed exchange (a page, or the read after the
                // last page) only its command.
                EXPECT_EQ(count(out, "\tc-apdu: "), pagesWritten + 2) << out;
                EXPECT_EQ(count(out, "\tr-apdu: "), pagesWritten + 1) << out;
                EXPECT_EQ(out.find("Done"), std::string::npos) << out;
            }
            r.reinsertCard();
        }
        EXPECT_TRUE(failedAtPcsc) << "the lift never reached the service as a failed exchange\n" << r.diagnostics();
    }
}

TEST(Write, NoCardOnTheReader) {
    RigOptions options;
    options.cardPresent = false;
    Rig r(options);
    r.startService();
    EXPECT_EQ(httpRequest(kServicePort, "POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=abc").body,
              errorReply("scard: error(8010000c): No smart card inserted."))
        << r.diagnostics();
    EXPECT_TRUE(r.tag().log().empty());
}

TEST(Write, PreflightRunsNoCardOperation) {
    Rig r;
    auto& service = r.startService();
    HttpResponse res = httpRequest(kServicePort, "OPTIONS", "/writenfc",
                                   {{"Origin", "http://example.com"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
    ASSERT_TRUE(service.waitForOutput("OPTIONS  \"/writenfc\"\n", 5000ms)) << r.diagnostics();
    EXPECT_TRUE(r.tag().log().empty());
    const std::string out = service.stdoutText();
    EXPECT_EQ(out.find("data "), std::string::npos) << out;
    EXPECT_EQ(out.find("Found"), std::string::npos) << out;
}

// curl sends "Expect: 100-continue" for bodies over 1 KiB and waits for the
// interim answer before the body.
TEST(Write, ExpectContinue) {
    Rig r;
    r.startService();
    HttpClient http;
    const std::string body = "pad=" + std::string(4096, 'p') + "&data=continued";
    http.sendRaw("POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: " + kUrlEncoded +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    HttpResponse interim = http.readResponse();
    EXPECT_EQ(interim.status, 100);
    http.sendRaw(body);
    HttpResponse res = http.readResponse();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, kWritten);
    EXPECT_EQ(r.tag().ndefUri(), "https://continued");
    // The connection stays usable.
    EXPECT_EQ(postUrlEncoded(http, "data=again").body, kWritten);
    EXPECT_EQ(r.tag().ndefUri(), "https://again");
}

// A 300 MiB file part, generated as it is sent, before the "data" field: the
// service streams past it without holding it.
TEST(Write, LargeMultipartUploadInBoundedMemory) {
    Rig r;
    auto& service = r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    ASSERT_EQ(postUrlEncoded(http, "data=warm").body, kWritten);  // threads and buffers in place

    const std::string boundary = "nfc-bridge-7Qx2";
    const std::string delimiter = "\r\n--" + boundary;
    // One MiB of noise with near-misses of the delimiter in it.
    std::string chunk(1 << 20, '\0');
    std::mt19937 gen(7);
    for (char& c : chunk) c = static_cast<char>(gen());
    for (std::size_t at = 1000; at + delimiter.size() < chunk.size(); at += 100000) {
        std::string nearMiss = delimiter.substr(0, delimiter.size() - 1) + "#";
        chunk.replace(at, nearMiss.size(), nearMiss);
    }
    ASSERT_EQ(chunk.find(delimiter), std::string::npos);
    const std::size_t chunks = 300;

    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"big.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail =
        delimiter + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nbig/upload" + delimiter + "--\r\n";
    const std::uint64_t length = head.size() + chunks * chunk.size() + tail.size();

    const pid_t pid = service.pid();
    const long rssBefore = procStatusKib(pid, "VmRSS");
    const long hwmBefore = procStatusKib(pid, "VmHWM");
    ASSERT_GT(rssBefore, 0);

    http.sendRaw("POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: multipart/form-data; boundary=" +
                 boundary + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + head);
    for (std::size_t i = 0; i < chunks; ++i) http.sendRaw(chunk);
    http.sendRaw(tail);
    HttpResponse res = http.readResponse(60000ms);
    EXPECT_EQ(res.body, kWritten) << r.diagnostics();
    EXPECT_EQ(r.tag().ndefUri(), "https://big/upload");

    const long rssAfter = procStatusKib(pid, "VmRSS");
    const long hwmAfter = procStatusKib(pid, "VmHWM");
    EXPECT_LT(rssAfter - rssBefore, 8 * 1024) << rssBefore << " kB -> " << rssAfter << " kB";
    EXPECT_LT(hwmAfter - hwmBefore, 8 * 1024) << hwmBefore << " kB -> " << hwmAfter << " kB";
}

// A body that breaks off runs no write at all, and the service serves on
// (tear_test.cpp has the console and the other kinds of bodies).
TEST(Write, BodyThatBreaksOff) {
    Rig r;
    r.startService();
    const vtag::Bytes before = r.tag().memory();
    {
        HttpClient http;
        http.sendRaw("POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: " + kUrlEncoded +
                     "\r\nContent-Length: 100\r\n\r\ndata=abc");
    }
    EXPECT_EQ(httpRequest(kServicePort, "POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=next").body,
              kWritten);
    EXPECT_EQ(r.tag().ndefUri(), "https://next");
    // The cut-off request came first on the one card thread: the only write is the next one.
    const auto cmds = commands(r.tag());
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kReadCc), 1) << "one container read, one write";
    EXPECT_NE(before, r.tag().memory());
}

// URL-encoded bodies: at most 10 MiB are read. A longer body yields no field:
// its write is answered "data too long: body over the form limit" and the tag
// is left alone (not wiped with the bare "https://"), and the answer still
// reaches the client.
TEST(Write, UrlEncodedBodyLimit) {
    Rig r;
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    const std::size_t limit = 10485760;
    struct Case {
        std::size_t length;
        std::string text;
    } cases[] = {{limit, "tail"}, {11 * 1048576, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        r.tag().resetMemory();
        const vtag::Bytes before = r.tag().memory();
        // "pad=ppp...p&data=tail": the field comes last.
        const std::string prefix = "pad=", field = "&data=tail";
        const std::size_t fieldAt = c.length - field.size();
        auto chunk = [&](std::size_t offset) {
            std::string piece(std::min<std::size_t>(1 << 20, c.length - offset), 'p');
            for (std::size_t k = 0; k < piece.size(); ++k) {
                if (offset + k < prefix.size()) piece[k] = prefix[offset + k];
                if (offset + k >= fieldAt) piece[k] = field[offset + k - fieldAt];
            }
            return piece;
        };
        const std::string head = "POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nContent-Type: " + kUrlEncoded +
                                 "\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
        RawExchange ex = exchangeRaw(head, c.length, chunk);
        EXPECT_EQ(ex.received.rfind("HTTP/1.1 200 ", 0), 0u) << ex.received;
        if (c.text.empty()) {
            EXPECT_TRUE(ex.received.ends_with("\r\n\r\n" + errorReply("data too long: body over the form limit")))
                << ex.received;
            EXPECT_EQ(r.tag().memory(), before) << "the tag was written";
        } else {
            EXPECT_TRUE(ex.received.ends_with("\r\n\r\n" + kWritten)) << ex.received;
            EXPECT_EQ(r.tag().ndefUri(), "https://" + c.text);
        }
        if (c.text.empty()) {
            // The unread rest of the body ends the connection: announced, then closed.
            EXPECT_NE(ex.received.find("\r\nConnection: close\r\n"), std::string::npos) << ex.received;
            EXPECT_FALSE(ex.keptOpen);
            EXPECT_EQ(ex.receiveEnd, 0) << std::strerror(ex.receiveEnd);
        } else {
            EXPECT_TRUE(ex.keptOpen) << ex.received;
        }
    }
    // The service goes on serving.
    EXPECT_EQ(httpRequest(kServicePort, "POST", "/writenfc", {{"Content-Type", kUrlEncoded}}, "data=next").body,
              kWritten);
}

}  // namespace
