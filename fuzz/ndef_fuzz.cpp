// The NDEF builder and the tag write. For a text of any length (up to a little
// past the limit):
//  - buildNdef gives the n + 8 byte layout, its two length bytes never wrap,
//    and a text too long for them is refused;
//  - the pages hold the message in order, filled with 00, and their commands
//    number the pages from 4 upward without wrapping (pageCommand refuses an
//    index whose page number would not fit in a byte);
//  - the write, run by the card module against a scripted PC/SC stand-in whose
//    answers come from the input, sends page commands only for pages 4, 5, 6...
//    in order with the message's bytes, disconnects every connected card, sends
//    the closing command only after the last page, and writes each console
//    line whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "nfc/card_module.hpp"
#include "nfc/ndef.hpp"

namespace {

constexpr LONG kFailure = static_cast<LONG>(0x80100069);  // SCARD_W_REMOVED_CARD

// A PC/SC service with one reader and a card whose answers the input scripts.
class ScriptedPcsc : public nfc::Pcsc {
public:
    explicit ScriptedPcsc(FuzzedDataProvider& in) : in_(in) {}

    std::vector<nfc::Bytes> sent;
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
        status = {"Reader 0", 0x34, SCARD_PROTOCOL_T1, {0x3B, 0x8F, 0x80}};
        return SCARD_S_SUCCESS;
    }
    LONG transmit(const nfc::CardHandle&, std::span<const std::uint8_t> command, nfc::Bytes& response) override {
        sent.emplace_back(command.begin(), command.end());
        // One byte of the input picks the answer: most often 90 00, sometimes a
        // transport failure, a refusal, or bytes taken from the input.
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
            case 4: return kFailure;
            case 5: response = {0x63, 0x00}; break;
            case 6: response = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 20)); break;
            case 7: {
                // A capability container E1 10 <size / 8> 00, then 90 00.
                response = {0xE1, 0x10, in_.ConsumeIntegral<std::uint8_t>(), 0x00};
                response.resize(16);
                response.push_back(0x90);
                response.push_back(0x00);
                break;
            }
            default: response = {0x90, 0x00};
        }
        return SCARD_S_SUCCESS;
    }
    LONG disconnect(const nfc::CardHandle&, DWORD) override {
        ++disconnects;
        return SCARD_S_SUCCESS;
    }
    LONG releaseContext(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
    std::string message(LONG) override { return "Card was removed."; }

private:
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

    // The write through the card module.
    ScriptedPcsc pcsc(in);
    std::string console;
    nfc::CardModule module(pcsc, [&console](std::string_view line) {
        FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                   "a console line not written whole");
        console.append(line);
    });
    const nfc::Result result = module.writeNfcCard(text);
    FUZZ_CHECK(result.text.empty(), "the write returned a text");
    FUZZ_CHECK(pcsc.disconnects == pcsc.connects, "a connected card was not disconnected exactly once");

    std::size_t page = 4;
    bool closed = false;
    for (const nfc::Bytes& cmd : pcsc.sent) {
        FUZZ_CHECK(!closed, "a command after the closing command");
        if (cmd.size() >= 2 && cmd[0] == 0xFF && cmd[1] == 0xD6) {
            FUZZ_CHECK(!refused, "a page written for a refused text");
            FUZZ_CHECK(cmd.size() == 9 && cmd[2] == 0x00 && cmd[4] == 0x04, "page command form");
            FUZZ_CHECK(cmd[3] == page, "pages not written 4, 5, 6... in order");
            for (std::size_t k = 0; k < 4; ++k) {
                std::size_t at = (page - 4) * 4 + k;
                FUZZ_CHECK(cmd[5 + k] == (at < ndef.size() ? ndef[at] : 0x00), "page data differs from the message");
            }
            ++page;
        } else if (cmd == nfc::Bytes{0xFF, 0x00, 0x52, 0xFF, 0xFF}) {
            FUZZ_CHECK(!refused && page - 4 == nfc::splitGroups(ndef).size(), "closing command before the last page");
            closed = true;
        }
    }
    if (!result.error) FUZZ_CHECK(closed, "success without the closing command");
    if (refused) FUZZ_CHECK(result.error.has_value(), "a refused text reported success");
    return 0;
}
