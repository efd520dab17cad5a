#include "nfc/bytes_text.hpp"
#include "nfc/ndef.hpp"
#include "nfc/operations.hpp"
#include "nfc/status_word.hpp"
#include "nfc/tag_memory.hpp"
#include "nfc/texts.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// Closing reader command after the last page.
constexpr std::array<std::uint8_t, 5> kClosingCommand{0xFF, 0x00, 0x52, 0xFF, 0xFF};
// The most bytes one read of the read-back asks for: four pages.
constexpr std::size_t kReadBackSize = 16;

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// Page 4 of the empty message that stands on the tag while the rest is written.
Page emptyMessagePage(const Page& first) {
    Page page = first;  // 03 (TLV: NDEF message), D1 01 as the record has them
    page[1] = 0x00;     // TLV length: no record
    return page;
}

std::optional<Error> writePage(CardLink& card, const PageCommand& cmd) {
    Bytes rsp;
    if (auto error = card.tracedExchange(cmd, rsp)) return error;
    if (!endsWithSuccess(rsp)) return tagRefused(texts::writeRefused(cmd[3], rsp));
    return std::nullopt;
}

struct ReadBack {
    std::optional<Error> error;
    bool differs = false;  // a page holds other bytes than were written
};

// Reads pages `first`, first + 1, ... as the reader gives them (up to four to
// an answer) and compares them with `pages`; the pages an answer holds beyond
// them are not looked at. Whatever the reader's read length, every page is
// compared: a page answered 90 00 but not stored is caught.
ReadBack readBack(TagMemory& memory, std::size_t first, std::span<const Page> pages) {
    std::size_t done = 0;
    while (done < pages.size()) {
        const auto page = static_cast<std::uint16_t>(first + done);
        MemoryRead read = memory.read(page, kReadBackSize);
        if (read.failure) return {std::move(read.failure)};
        if (read.refusal) return {tagRefused(texts::writeRefused(page, *read.refusal))};
        const std::size_t count = std::min(read.data.size() / groupSize, pages.size() - done);
        for (std::size_t k = 0; k < count; ++k) {
            const std::span<const std::uint8_t> got(read.data.data() + k * groupSize, groupSize);
            if (!std::equal(got.begin(), got.end(), pages[done + k].begin())) {
                return {tagRefused(texts::writeReadsBack(page + k, got)), true};
            }
        }
        done += count;
    }
    return {};
}

}  // namespace

std::optional<Error> refuseText(std::string_view data) {
    // The TLV length n + 5 must stay within one byte (at most FE).
    if (data.size() <= kMaxTextBytes) return std::nullopt;
    return Error{ErrorKind::Refused, texts::dataTooLong(data.size(), kMaxTextBytes)};
}

Result writeNdef(CardLink& card, std::string_view data, const CardKind& kind) {
    TagMemory memory(card);
    ContainerRead read = memory.readContainer();
    if (read.failure) return {"", std::move(read.failure)};
    const std::optional<CapabilityContainer>& cc = read.container;
    // A storage card of a name we do not know is a Type 2 tag only when it
    // says so in page 3.
    if (!cc && kind.handling == CardKind::Handling::Probe) {
        return {"", tagRefused(texts::unsupportedCard(kind.name))};
    }
    card.print(texts::dataAreaLine(cc ? std::optional<std::size_t>(cc->area) : std::nullopt));

    const std::vector<std::uint8_t> ndef = buildNdef(data);
    if (cc) {
        if (cc->major != 1) return {"", tagRefused(texts::unsupportedMappingVersion(cc->major, cc->minor))};
        if (cc->writeAccess != 0) return {"", tagRefused(std::string(texts::kReadOnly))};
        if (ndef.size() > cc->area) return {"", tagRefused(texts::dataTooLongForTag(ndef.size(), cc->area))};
    } else {
        // Without a container the tag may not be a Type 2 tag as described: its
        // answers to reads are not trusted to judge the pages by.
        card.print(std::string(texts::kReadBackSkipped));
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
        if (ReadBack check = readBack(memory, kFirstDataPage + 1, pages.subspan(1)); check.error) {
            return {"", std::move(check.error)};
        }
    }
    if (auto error = writePage(card, pageCommand(0, groups[0]))) return {"", std::move(error)};
    if (cc) {
        if (ReadBack check = readBack(memory, kFirstDataPage, pages.first(1)); check.error) {
            // A page 4 that does not hold the real length may announce a broken
            // message: back to the empty one, whatever that write answers.
            if (check.differs) writePage(card, emptyFirst);
            return {"", std::move(check.error)};
        }
    }

    // The closing command's answer is shown, not judged.
    Bytes rsp;
    if (LONG rc = card.transmit(kClosingCommand, rsp); rc != SCARD_S_SUCCESS) {
        return {"", card.pcscError(rc)};
    }
    card.print("");
    card.print("\tr-apdu: " + hexSpaced(rsp));
    card.print("Done");
    return {"", std::nullopt};
}

}  // namespace nfc
