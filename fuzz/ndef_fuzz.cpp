// The NDEF builder and the tag write. For a text of any length (up to a little
// past the limit):
//  - buildNdef gives the n + 8 byte layout, its two length bytes never wrap,
//    and a text too long for them is refused;
//  - the pages hold the message in order, filled with 00, and their commands
//    number the pages from 4 upward without wrapping (pageCommand refuses an
//    index whose page number would not fit in a byte);
//  - the write, run by the card session against a scripted PC/SC stand-in (a
//    tag with a memory whose answers the input may replace), sends the
//    container read first (asked again with another Le when refused for its
//    length), then page 4 with the TLV length 00, the pages after it in
//    order, their reads (when the container was read; as many as the
//    reader's answers need, each within the message), page 4 with the
//    message's bytes, its read, and the closing command, each command in that
//    order, stopping at any failure; after a differing page 4 only page 4
//    with length 00 follows. It reports success only after the whole
//    sequence, refuses a container of another mapping version, a read-only or
//    a too small one before any page, disconnects every connected card, and
//    writes each console line whole;
//  - with a readable container and reads answered from the memory, the tag
//    never holds the message's page 4 over anything but the whole message,
//    and a success leaves the whole message on it.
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
#include "nfc/ndef.hpp"

namespace {

constexpr LONG kFailure = static_cast<LONG>(0x80100069);  // SCARD_W_REMOVED_CARD

// A PC/SC service with one reader and a card with a memory (an NTAG215's 135
// pages, old bytes in its data area). One byte of the input per command picks
// the answer: most often the tag's own, sometimes a transport failure, a
// refusal, bytes taken from the input, a capability container of its own, or
// a page write acknowledged but not stored.
class ScriptedPcsc : public nfc::Pcsc {
public:
    explicit ScriptedPcsc(FuzzedDataProvider& in) : in_(in) {
        memory.resize(135 * 4);
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(0xA5 ^ i);
        const std::uint8_t cc[] = {0xE1, 0x10, 0x3E, 0x00};
        std::copy(std::begin(cc), std::end(cc), memory.begin() + 12);
    }

    std::vector<nfc::Bytes> sent;
    std::vector<std::optional<nfc::Bytes>> answers;  // none: the exchange failed
    bool readsFromMemory = true;                     // every read was answered from the memory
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
        const int pick = in_.ConsumeIntegralInRange<int>(0, 11);
        if (read && pick >= 4 && pick <= 8) readsFromMemory = false;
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
        }
        rsp.push_back(0x90);
        rsp.push_back(0x00);
        return rsp;
    }

    FuzzedDataProvider& in_;
};

void checkPages(const std::string& text, const std::vector<std::uint8_t>& ndef) {
    const std::size_t n = text.size();
    FUZZ_CHECK(n <= nfc::kMaxTextBytes, "a text longer than 249 bytes was accepted");
    FUZZ_CHECK(ndef.size() == n + 8, "message is not n + 8 bytes");
    FUZZ_CHECK(ndef[0] == 0x03 && ndef[2] == 0xD1 && ndef[3] == 0x01 && ndef[5] == 0x55 && ndef[6] == 0x04,
               "fixed bytes of the record");
    FUZZ_CHECK(ndef[1] == n + 5 && ndef[1] <= 0xFE, "TLV length wrapped or reached FF");
    FUZZ_CHECK(ndef[4] == n + 1, "payload length wrapped");
    FUZZ_CHECK(std::equal(text.begin(), text.end(), ndef.begin() + 7,
                          [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }),
               "text bytes");
    FUZZ_CHECK(ndef.back() == 0xFE, "terminator TLV");

    const std::vector<nfc::Page> groups = nfc::splitGroups(ndef);
    FUZZ_CHECK(groups.size() == nfc::groupCount(ndef.size()) && groups.size() == (n + 8 + 3) / 4,
               "page count is not the rounded-up quarter");
    FUZZ_CHECK(groups.size() <= 65, "more than 65 pages");
    for (std::size_t i = 0; i < groups.size() * 4; ++i) {
        std::uint8_t expected = i < ndef.size() ? ndef[i] : 0x00;
        FUZZ_CHECK(groups[i / 4][i % 4] == expected, "page image byte");
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const nfc::PageCommand cmd = nfc::pageCommand(i, groups[i]);
        FUZZ_CHECK(cmd[0] == 0xFF && cmd[1] == 0xD6 && cmd[2] == 0x00 && cmd[4] == 0x04, "UPDATE BINARY header");
        FUZZ_CHECK(cmd[3] == i + 4 && cmd[3] <= 68, "page number");
        FUZZ_CHECK(std::equal(groups[i].begin(), groups[i].end(), cmd.begin() + 5), "page data");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(300);

    // The builder alone.
    std::vector<std::uint8_t> ndef;
    bool refused = false;
    try {
        ndef = nfc::buildNdef(text);
    } catch (const std::length_error&) {
        refused = true;
    }
    FUZZ_CHECK(refused == (text.size() > nfc::kMaxTextBytes), "refusal does not match the 249-byte limit");
    if (!refused) checkPages(text, ndef);

    // Page numbers of any index: in a byte, or refused.
    const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, 400);
    try {
        const nfc::PageCommand cmd = nfc::pageCommand(index, nfc::Page{1, 2, 3, 4});
        FUZZ_CHECK(index + 4 <= 0xFF && cmd[3] == index + 4, "page number wrapped");
    } catch (const std::out_of_range&) {
        FUZZ_CHECK(index + 4 > 0xFF, "a page number that fits was refused");
    }

    // The write through the card session.
    ScriptedPcsc pcsc(in);
    std::string console;
    nfc::CardSession session(pcsc, [&console](std::string_view line) {
        FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                   "a console line not written whole");
        console.append(line);
    });
    const nfc::Result result = session.writeNfcCard(text);
    FUZZ_CHECK(result.text.empty(), "the write returned a text");
    FUZZ_CHECK(pcsc.disconnects == pcsc.connects, "a connected card was not disconnected exactly once");

    if (refused || pcsc.sent.empty()) {
        FUZZ_CHECK(result.error.has_value(), "success without a card conversation");
        return 0;
    }

    // The whole conversation of a success, given what the container read answered.
    // Reads go through the tag memory reader: a read refused for its length
    // (67 00, 6C XX, 6A 81, 6A 86) is asked again once with another Le, and an
    // answer of fewer pages moves the next read on by those pages, so the
    // reads are checked for their place, and the writes and the closing
    // command for their order.
    const nfc::Bytes closing{0xFF, 0x00, 0x52, 0xFF, 0xFF};
    auto isRead = [](const nfc::Bytes& cmd) { return cmd.size() == 5 && cmd[0] == 0xFF && cmd[1] == 0xB0; };
    auto readPage = [](const nfc::Bytes& cmd) { return std::size_t{cmd[2]} << 8 | cmd[3]; };
    FUZZ_CHECK(isRead(pcsc.sent.front()) && readPage(pcsc.sent.front()) == 3 && pcsc.sent.front()[4] == 0x10,
               "the container read does not come first");
    // The answer the container is taken from: the retry's, when there was one.
    const bool retried = pcsc.sent.size() > 1 && isRead(pcsc.sent[1]) && readPage(pcsc.sent[1]) == 3;
    const std::optional<nfc::Bytes>& cc = pcsc.answers[retried ? 1 : 0];
    auto takenBytes = [](const nfc::Bytes& answer) -> std::size_t {
        if (answer.size() < 2 || answer[answer.size() - 2] != 0x90 || answer.back() != 0x00) return 0;
        const std::size_t data = answer.size() - 2;
        return data >= 16 || data % 4 == 0 ? std::min<std::size_t>(data, 16) : 0;
    };
    const bool known = cc && takenBytes(*cc) >= 4 && (*cc)[0] == 0xE1;
    const std::vector<nfc::Page> groups = nfc::splitGroups(ndef);
    auto write = [](std::size_t page, const nfc::Page& bytes) {
        nfc::Bytes cmd{0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(page), 0x04};
        cmd.insert(cmd.end(), bytes.begin(), bytes.end());
        return cmd;
    };
    nfc::Page emptyFirst = groups[0];
    emptyFirst[1] = 0x00;
    std::vector<nfc::Bytes> whole{write(4, emptyFirst)};
    for (std::size_t i = 1; i < groups.size(); ++i) whole.push_back(write(4 + i, groups[i]));
    whole.push_back(write(4, groups[0]));
    whole.push_back(closing);
    // The commands after the container read, without reads; every read lies
    // within the message, the read-back's after the last page and before page 4
    // (pages 5 on), page 4's after page 4 (page 4 alone).
    std::vector<nfc::Bytes> others;
    const std::size_t lastPage = 3 + groups.size();
    for (std::size_t i = retried ? 2 : 1; i < pcsc.sent.size(); ++i) {
        const nfc::Bytes& cmd = pcsc.sent[i];
        if (!isRead(cmd)) {
            others.push_back(cmd);
            continue;
        }
        FUZZ_CHECK(known, "a read-back without a container");
        const std::size_t page = readPage(cmd);
        FUZZ_CHECK(page >= 4 && page <= lastPage, "a read outside the message");
        const bool pageFourWritten = others.size() >= groups.size() + 1;
        FUZZ_CHECK(pageFourWritten ? page == 4 : (others.size() == groups.size() && page >= 5),
                   "a read out of its place");
    }

    const bool fits =
        known && ((*cc)[1] >> 4) == 1 && ((*cc)[3] & 0x0F) == 0 && ndef.size() <= std::size_t{(*cc)[2]} * 8;
    if (known && !fits) {
        FUZZ_CHECK(result.error && others.empty(), "a refusing container let a command through");
    } else if (!result.error) {
        FUZZ_CHECK(others == whole, "a success without the whole sequence in order");
    } else {
        // A prefix of the sequence, or, after page 4's read, page 4 emptied again.
        std::size_t n = others.size();
        const bool emptiedAgain = known && n >= 1 && n == groups.size() + 2 && others[n - 1] == write(4, emptyFirst) &&
                                  isRead(pcsc.sent.back()) == false && isRead(pcsc.sent[pcsc.sent.size() - 2]);
        if (emptiedAgain) --n;
        FUZZ_CHECK(n <= whole.size() && std::equal(others.begin(), others.begin() + n, whole.begin()),
                   "commands out of the order page 4 empty, pages, reads, page 4, read, closing");
        FUZZ_CHECK(pcsc.sent.back() != closing || !pcsc.answers.back(), "a closing command after a failure");
    }

    // The tear property: page 4 with the real length only over the whole message.
    if (known && fits && pcsc.readsFromMemory) {
        const std::vector<std::uint8_t>& m = pcsc.memory;
        bool complete = true;
        for (std::size_t i = 0; i < groups.size(); ++i)
            complete = complete && std::equal(groups[i].begin(), groups[i].end(), m.begin() + 4 * (4 + i));
        if (!result.error) FUZZ_CHECK(complete, "a success that left the message incomplete on the tag");
        const bool pageFourReal = std::equal(groups[0].begin(), groups[0].end(), m.begin() + 16);
        FUZZ_CHECK(!pageFourReal || complete, "the message's page 4 stands over an incomplete message");
    }
    return 0;
}
