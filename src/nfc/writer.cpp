#include "nfc/bytes_text.hpp"
#include "nfc/ndef.hpp"
#include "nfc/operations.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

using ReadCommand = std::array<std::uint8_t, 5>;

// READ BINARY of 16 bytes from page 3, the capability container.
constexpr ReadCommand kReadCapabilityContainer{0xFF, 0xB0, 0x00, 0x03, 0x10};
// Closing reader command after the last page.
constexpr std::array<std::uint8_t, 5> kClosingCommand{0xFF, 0x00, 0x52, 0xFF, 0xFF};
// Pages in one READ BINARY answer of 16 bytes.
constexpr std::size_t kPagesPerRead = 4;

bool succeeded(const Bytes& rsp) {
    const std::size_t n = rsp.size();
    return n >= 2 && rsp[n - 2] == 0x90 && rsp[n - 1] == 0x00;
}

// What the capability container E1 <version> <size / 8> <access> says.
struct Container {
    unsigned major;        // mapping version, high nibble
    unsigned minor;        // mapping version, low nibble
    std::size_t area;      // data area in bytes
    unsigned writeAccess;  // 0: writable
};

// The container from its read's answer, or none when the answer does not hold one.
std::optional<Container> readContainer(const Bytes& rsp) {
    if (!succeeded(rsp) || rsp.size() < 4 + 2 || rsp[0] != 0xE1) return std::nullopt;
    return Container{
        static_cast<unsigned>(rsp[1] >> 4),    // major version
        static_cast<unsigned>(rsp[1] & 0x0F),  // minor version
        std::size_t{rsp[2]} * 8,               // data area size / 8
        static_cast<unsigned>(rsp[3] & 0x0F),  // write access (read access is the high nibble)
    };
}

// The status word of a refused answer as "XX YY"; a shorter answer as its
// bytes, or "nothing" when empty.
std::string refusal(const Bytes& rsp) {
    if (rsp.empty()) return "nothing";
    std::span<const std::uint8_t> bytes(rsp);
    return hexUpperSpaced(bytes.last(std::min<std::size_t>(bytes.size(), 2)));
}

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// READ BINARY of 16 bytes from `page`: FF B0 00 <page> 10.
ReadCommand readCommand(std::uint8_t page) { return {0xFF, 0xB0, 0x00, page, 0x10}; }

// Page 4 of the empty message that stands on the tag while the rest is written.
Page emptyMessagePage(const Page& first) {
    Page page = first;  // 03 (TLV: NDEF message), D1 01 as the record has them
    page[1] = 0x00;     // TLV length: no record
    return page;
}

std::optional<Error> traced(CardLink& card, std::span<const std::uint8_t> cmd, Bytes& rsp) {
    return card.tracedExchange(cmd, rsp);
}

std::optional<Error> writePage(CardLink& card, const PageCommand& cmd) {
    Bytes rsp;
    if (auto error = traced(card, cmd, rsp)) return error;
    if (!succeeded(rsp)) return tagRefused("寫入失敗: page " + std::to_string(cmd[3]) + " answered " + refusal(rsp));
    return std::nullopt;
}

struct ReadBack {
    std::optional<Error> error;
    bool differs = false;  // a page holds other bytes than were written
};

// Reads pages `first`, first + 1, ... four to an answer and compares them with
// `pages`; the pages an answer holds beyond them are not looked at.
ReadBack readBack(CardLink& card, std::size_t first, std::span<const Page> pages) {
    for (std::size_t done = 0; done < pages.size(); done += kPagesPerRead) {
        const auto page = static_cast<std::uint8_t>(first + done);
        const std::size_t count = std::min(kPagesPerRead, pages.size() - done);
        Bytes rsp;
        if (auto error = traced(card, readCommand(page), rsp)) return {std::move(error)};
        // An answer too short to hold the compared pages is no read either.
        if (!succeeded(rsp) || rsp.size() < count * groupSize + 2) {
            return {tagRefused("寫入失敗: page " + std::to_string(page) + " answered " + refusal(rsp))};
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::span<const std::uint8_t> got(rsp.data() + k * groupSize, groupSize);
            if (!std::equal(got.begin(), got.end(), pages[done + k].begin())) {
                return {tagRefused("寫入失敗: page " + std::to_string(page + k) + " reads back " + hexUpperSpaced(got)),
                        true};
            }
        }
    }
    return {};
}

}  // namespace

std::optional<Error> refuseText(std::string_view data) {
    // The TLV length n + 5 must stay within one byte (at most FE).
    if (data.size() <= kMaxTextBytes) return std::nullopt;
    return Error{ErrorKind::Refused, "data too long: " + std::to_string(data.size()) + " bytes (at most " +
                                         std::to_string(kMaxTextBytes) + ")"};
}

Result writeNdef(CardLink& card, std::string_view data) {
    Bytes rsp;
    if (auto error = traced(card, kReadCapabilityContainer, rsp)) return {"", std::move(error)};
    const std::optional<Container> cc = readContainer(rsp);
    card.print(cc ? "Tag data area: " + std::to_string(cc->area) + " bytes" : "Tag data area: unknown");

    const std::vector<std::uint8_t> ndef = buildNdef(data);
    if (cc) {
        if (cc->major != 1) {
            return {"", tagRefused("unsupported NDEF mapping version " + std::to_string(cc->major) + "." +
                                   std::to_string(cc->minor))};
        }
        if (cc->writeAccess != 0) return {"", tagRefused("tag is read-only")};
        if (ndef.size() > cc->area) {
            return {"", tagRefused("data too long for this tag: " + std::to_string(ndef.size()) +
                                   " bytes, the tag holds " + std::to_string(cc->area))};
        }
    } else {
        // Without a container the tag may not be a Type 2 tag as described: its
        // answers to reads are not trusted to judge the pages by.
        card.print("Read-back: skipped");
    }

    // Page 4 goes first with the TLV length 00 and last with the real one: a tag
    // lifted in between reads as an empty message, never as the new header over
    // old or missing bytes.
    const std::vector<Page> groups = splitGroups(ndef);
    const std::span<const Page> pages(groups);
    const PageCommand emptyFirst = pageCommand(0, emptyMessagePage(groups[0]));
    if (auto error = writePage(card, emptyFirst)) return {"", std::move(error)};
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (auto error = writePage(card, pageCommand(i, groups[i]))) return {"", std::move(error)};
    }
    if (cc) {
        if (ReadBack check = readBack(card, kFirstDataPage + 1, pages.subspan(1)); check.error) {
            return {"", std::move(check.error)};
        }
    }
    if (auto error = writePage(card, pageCommand(0, groups[0]))) return {"", std::move(error)};
    if (cc) {
        if (ReadBack check = readBack(card, kFirstDataPage, pages.first(1)); check.error) {
            // A page 4 that does not hold the real length may announce a broken
            // message: back to the empty one, whatever that write answers.
            if (check.differs) writePage(card, emptyFirst);
            return {"", std::move(check.error)};
        }
    }

    // The closing command's answer is shown, not judged.
    if (LONG rc = card.transmit(kClosingCommand, rsp); rc != SCARD_S_SUCCESS) {
        return {"", card.pcscError(rc)};
    }
    card.print("");
    card.print("\tr-apdu: " + hexSpaced(rsp));
    card.print("Done");
    return {"", std::nullopt};
}

}  // namespace nfc
