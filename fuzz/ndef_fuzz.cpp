// The URI record's message and the tag write. For a text of any length (past
// the one-byte lengths and into the long record):
//  - uriMessage's record reads back, through the tag reader's parser, as
//    "https://" + the text;
//  - the write, run by the card session against a scripted PC/SC stand-in (a
//    tag whose data area starts with bytes of the input, so with layouts of
//    any kind, and whose answers the input may replace), sends the container
//    read first, refuses a container of another mapping version or a
//    read-only one before any page, writes only pages of the data area,
//    disconnects every connected card, and writes each console line whole;
//  - while the tag answers from its memory and keeps every page it
//    acknowledges, it reads (as /readnfc does) as the old message, an empty
//    one or the new one after every page write, and a success leaves the new
//    message on it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "nfc/card_session.hpp"
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef/ndef_parse.hpp"

namespace {

constexpr LONG kFailure = static_cast<LONG>(0x80100069);  // SCARD_W_REMOVED_CARD

// A PC/SC service with one reader and a card with a memory (an NTAG215's 135
// pages, old bytes in its data area). One byte of the input per command picks
// the answer: most often the tag's own, sometimes a transport failure, a
// refusal, bytes taken from the input, a capability container of its own, or
// a page write acknowledged but not stored.
class ScriptedPcsc : public nfc::Pcsc {
public:
    ScriptedPcsc(FuzzedDataProvider& in, std::string uri) : in_(in), uri_(std::move(uri)) {
        memory.resize(135 * 4);
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(0xA5 ^ i);
        const std::uint8_t cc[] = {0xE1, 0x10, 0x3E, 0x00};
        std::copy(std::begin(cc), std::end(cc), memory.begin() + 12);
        // The data area's first bytes from the input: control TLVs, NULL TLVs,
        // messages of any form.
        const std::vector<std::uint8_t> layout = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 48));
        std::copy(layout.begin(), layout.end(), memory.begin() + 16);
        old_ = readArea();
    }

    static constexpr std::size_t kArea = 0x3E * 8;  // the memory's container

    std::vector<nfc::Bytes> sent;
    std::vector<std::optional<nfc::Bytes>> answers;  // none: the exchange failed
    bool readsFromMemory = true;                     // every read was answered from the memory
    bool keptEveryWrite = true;                      // no write acknowledged without being stored
    bool writesInArea = true;                        // every write addressed a page of the data area
    std::optional<std::string> torn;                 // what the tag read as between two writes, if neither
    std::vector<std::uint8_t> memory;
    int connects = 0;
    int disconnects = 0;

    LONG establishContext(SCARDCONTEXT& ctx) override {
        ctx = 7;
        return SCARD_S_SUCCESS;
    }
    LONG listReaders(SCARDCONTEXT, std::vector<std::string>& names) override {
        names = {"Reader 0"};
        return SCARD_S_SUCCESS;
    }
    LONG connect(SCARDCONTEXT, const std::string&, nfc::CardHandle& card) override {
        if (in_.ConsumeIntegralInRange<int>(0, 15) == 15) return kFailure;  // an exhausted input reads 0
        card = {42, SCARD_PROTOCOL_T1};
        ++connects;
        return SCARD_S_SUCCESS;
    }
    LONG status(const nfc::CardHandle&, nfc::CardStatus& status) override {
        // An NTAG's ATR (card name 00 03): the write goes on to the tag.
        status = {"Reader 0", 0x34, SCARD_PROTOCOL_T1, {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                                        0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68}};
        return SCARD_S_SUCCESS;
    }
    LONG transmit(const nfc::CardHandle&, std::span<const std::uint8_t> command, nfc::Bytes& response) override {
        const nfc::Bytes cmd(command.begin(), command.end());
        sent.push_back(cmd);
        const bool read = cmd.size() == 5 && cmd[1] == 0xB0;
        const bool write = cmd.size() == 9 && cmd[1] == 0xD6;
        const int pick = in_.ConsumeIntegralInRange<int>(0, 11);
        if (read && pick >= 4 && pick <= 8) readsFromMemory = false;
        if (write && pick >= 6 && pick <= 9) keptEveryWrite = false;
        if (write && (cmd[2] != 0 || cmd[3] < 4 || cmd[3] >= 4 + kArea / 4)) writesInArea = false;
        switch (pick) {
            case 4: answers.push_back(std::nullopt); return kFailure;
            case 5: response = {0x63, 0x00}; break;
            case 6: response = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 20)); break;
            case 7: {
                // A capability container E1 <version> <size / 8> <access>, then 90 00.
                response = {0xE1, in_.ConsumeIntegral<std::uint8_t>(), in_.ConsumeIntegral<std::uint8_t>(),
                            in_.ConsumeIntegral<std::uint8_t>()};
                response.resize(16);
                response.push_back(0x90);
                response.push_back(0x00);
                break;
            }
            case 8: {
                // A usable one: version 1.0, writable, of any size.
                response = {0xE1, 0x10, in_.ConsumeIntegral<std::uint8_t>(), 0x00};
                response.resize(16);
                response.push_back(0x90);
                response.push_back(0x00);
                break;
            }
            case 9:
                // Acknowledged, not stored.
                if (cmd.size() == 9 && cmd[1] == 0xD6) {
                    response = {0x90, 0x00};
                    break;
                }
                [[fallthrough]];
            default: response = tag(cmd);
        }
        answers.push_back(response);
        return SCARD_S_SUCCESS;
    }
    LONG disconnect(const nfc::CardHandle&, DWORD) override {
        ++disconnects;
        return SCARD_S_SUCCESS;
    }
    LONG releaseContext(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
    // The write never watches for changes.
    LONG getStatusChange(SCARDCONTEXT, DWORD, std::vector<nfc::ReaderState>&) override { return SCARD_E_CANCELLED; }
    LONG cancel(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
    std::string message(LONG) override { return "Card was removed."; }

    // What the data area reads as, as /readnfc decodes it.
    nfc::Result readArea() const {
        return nfc::scanDataArea(std::span<const std::uint8_t>(memory.data() + 16, kArea), kArea).read.result;
    }

private:
    // The tag's own answer: reads of 16 bytes (rolling over), stored writes.
    nfc::Bytes tag(const nfc::Bytes& cmd) {
        const std::size_t pages = memory.size() / 4;
        nfc::Bytes rsp;
        if (cmd.size() == 5 && cmd[1] == 0xB0 && cmd[3] < pages) {
            for (std::size_t k = 0; k < 16; ++k) rsp.push_back(memory[(cmd[3] * 4 + k) % memory.size()]);
        } else if (cmd.size() == 9 && cmd[1] == 0xD6) {
            if (cmd[3] >= pages) return {0x63, 0x00};
            std::copy(cmd.begin() + 5, cmd.end(), memory.begin() + cmd[3] * 4);
            checkTear();
        }
        rsp.push_back(0x90);
        rsp.push_back(0x00);
        return rsp;
    }

    // Old, empty or new, as long as the tag is what the write takes it for.
    void checkTear() {
        if (!readsFromMemory || !keptEveryWrite || torn) return;
        const nfc::Result now = readArea();
        const bool old = now.text == old_.text && now.error == old_.error;
        const bool empty = !now.error && now.text.empty();
        const bool fresh = !now.error && now.text == uri_;
        if (!old && !empty && !fresh) torn = now.error ? now.error->text : now.text;
    }

    FuzzedDataProvider& in_;
    std::string uri_;
    nfc::Result old_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(1000);

    // The record alone.
    const nfc::TagRead record = nfc::firstRecord(nfc::uriMessage(text));
    FUZZ_CHECK(!record.result.error && record.kind == nfc::RecordKind::Uri && record.result.text == "https://" + text,
               "the URI record does not read back");

    // The write through the card session.
    ScriptedPcsc pcsc(in, "https://" + text);
    std::string console;
    nfc::CardSession session(pcsc, [&console](std::string_view line) {
        FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                   "a console line not written whole");
        console.append(line);
    });
    const nfc::Result result = session.writeNfcCard(text);
    FUZZ_CHECK(result.text.empty(), "the write returned a text");
    FUZZ_CHECK(pcsc.disconnects == pcsc.connects, "a connected card was not disconnected exactly once");

    // The builder's one-byte limit is not the write's: longer texts go to the tag.
    if (pcsc.sent.empty()) {
        FUZZ_CHECK(result.error.has_value(), "success without a card conversation");
        return 0;
    }

    // The container read comes first (asked again with another Le when refused
    // for its length).
    auto isRead = [](const nfc::Bytes& cmd) { return cmd.size() == 5 && cmd[0] == 0xFF && cmd[1] == 0xB0; };
    auto readPage = [](const nfc::Bytes& cmd) { return std::size_t{cmd[2]} << 8 | cmd[3]; };
    FUZZ_CHECK(isRead(pcsc.sent.front()) && readPage(pcsc.sent.front()) == 3 && pcsc.sent.front()[4] == 0x10,
               "the container read does not come first");
    const bool retried = pcsc.sent.size() > 1 && isRead(pcsc.sent[1]) && readPage(pcsc.sent[1]) == 3;
    const std::optional<nfc::Bytes>& cc = pcsc.answers[retried ? 1 : 0];
    auto takenBytes = [](const nfc::Bytes& answer) -> std::size_t {
        if (answer.size() < 2 || answer[answer.size() - 2] != 0x90 || answer.back() != 0x00) return 0;
        const std::size_t data = answer.size() - 2;
        return data >= 16 || data % 4 == 0 ? std::min<std::size_t>(data, 16) : 0;
    };
    const bool known = cc && takenBytes(*cc) >= 4 && (*cc)[0] == 0xE1;
    bool wrote = false;
    for (const nfc::Bytes& cmd : pcsc.sent) wrote = wrote || (cmd.size() == 9 && cmd[1] == 0xD6);
    if (known && (((*cc)[1] >> 4) != 1 || ((*cc)[3] & 0x0F) != 0)) {
        FUZZ_CHECK(result.error && !wrote, "a refusing container let a write through");
    }
    if (pcsc.readsFromMemory) {
        FUZZ_CHECK(pcsc.writesInArea, "a write outside the data area");
        FUZZ_CHECK(!pcsc.torn,
                   "the tag read as neither old, empty nor new between two writes: " + pcsc.torn.value_or(""));
        if (!result.error && pcsc.keptEveryWrite) {
            const nfc::Result now = pcsc.readArea();
            FUZZ_CHECK(!now.error && now.text == "https://" + text, "a success that left another message on the tag");
        }
    }
    return 0;
}
