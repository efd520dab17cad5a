#include "nfc/ndef/ndef.hpp"
#include "nfc/operations.hpp"
#include "nfc/status_word.hpp"
#include "nfc/type2/tag_memory.hpp"
#include "nfc/texts.hpp"
#include "nfc/ndef/write_layout.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// The most bytes one read asks for: four pages.
constexpr std::size_t kReadBackSize = 16;

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// UPDATE BINARY of one page: FF D6, the page number in P1 (high byte) and
// P2, 04, the page's bytes.
std::optional<Error> writePage(CardLink& card, const PageWrite& write) {
    const std::array<std::uint8_t, 9> cmd{0xFF,
                                          0xD6,
                                          static_cast<std::uint8_t>(write.page >> 8),
                                          static_cast<std::uint8_t>(write.page & 0xFF),
                                          static_cast<std::uint8_t>(groupSize),
                                          write.bytes[0],
                                          write.bytes[1],
                                          write.bytes[2],
                                          write.bytes[3]};
    Bytes rsp;
    if (auto error = card.tracedExchange(cmd, rsp)) return error;
    if (!endsWithSuccess(rsp)) return tagRefused(texts::writeRefused(write.page, rsp));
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

// Reads back `writes` (in page order), each run of consecutive pages with
// reads of up to four pages.
ReadBack readBack(TagMemory& memory, std::span<const PageWrite> writes) {
    std::size_t i = 0;
    while (i < writes.size()) {
        std::vector<Page> run{writes[i].bytes};
        std::size_t j = i + 1;
        while (j < writes.size() && writes[j].page == writes[j - 1].page + 1) run.push_back(writes[j++].bytes);
        if (ReadBack check = readBack(memory, writes[i].page, run); check.error) return check;
        i = j;
    }
    return {};
}

// One more read of the data area, after the `have` bytes already read.
std::optional<Error> readOn(TagMemory& memory, Bytes& have, std::size_t area) {
    const auto page = static_cast<std::uint16_t>(kDataAreaFirstPage + have.size() / groupSize);
    MemoryRead read = memory.read(page, std::min(kReadBackSize, area - have.size()));
    if (read.failure) return std::move(read.failure);
    if (read.refusal) return tagRefused(texts::writeRefused(page, *read.refusal));
    have.insert(have.end(), read.data.begin(), read.data.end());
    return std::nullopt;
}

struct Placed {
    WritePlan plan;
    std::optional<Error> error;
};

// Where the message goes: the data area is read on from what the container
// read brought until the TLV walk reaches the first TLV that is not NULL (or
// the end of the data area), then while the plan needs the bytes of a page it
// keeps some of. A message is never started among NULL TLVs before what
// follows them is known: a Lock or Memory Control TLV after the padding sets
// bytes apart that the message must run over, not through.
Placed place(TagMemory& memory, Bytes known, const std::vector<std::uint8_t>& message, std::size_t area) {
    TlvWalk walk = walkTlvs(known, area);
    while (walk.need != 0) {
        if (auto error = readOn(memory, known, area)) return {{}, std::move(error)};
        walk = walkTlvs(known, area);
    }
    for (;;) {
        WritePlan plan = planWrite(message, walk.at, walk.reserved, known, area);
        if (plan.need == 0) return {std::move(plan), std::nullopt};
        if (auto error = readOn(memory, known, area)) return {{}, std::move(error)};
    }
}

}  // namespace

std::optional<Error> refuseText(std::string_view data) { return refuseTextOfLength(data.size()); }

std::optional<Error> refuseTextOfLength(std::size_t bytes) {
    // Whatever the tag: the message must fit the three-byte TLV length.
    if (bytes <= kMostTextBytes) return std::nullopt;
    return Error{ErrorKind::Refused, texts::dataTooLong(bytes, kMostTextBytes)};
}

Result writeNdef(CardLink& card, std::string_view data, const CardKind& kind) {
    TagMemory memory(card);
    ContainerRead read = memory.readContainer();
    if (auto problem = containerProblem(read, kind, texts::writeRefused)) return {"", std::move(problem)};
    const CapabilityContainer& cc = *read.container;
    card.print(texts::dataAreaLine(cc.area));
    if (cc.major != 1) return {"", tagRefused(texts::unsupportedMappingVersion(cc.major, cc.minor))};
    if (cc.writeAccess != 0) return {"", tagRefused(std::string(texts::kReadOnly))};

    const std::vector<std::uint8_t> message = uriMessage(data);
    Placed placed = place(memory, std::move(read.following), message, cc.area);
    if (placed.error) return {"", std::move(placed.error)};
    const WritePlan& plan = placed.plan;
    if (!plan.fits) return {"", tagRefused(texts::dataTooLongForTag(plan.tlvSize, plan.room))};

    // The length field's page goes first with the empty length and last with
    // the real one: a tag lifted in between reads as an empty message, never
    // as the new length over old or missing bytes.
    for (const PageWrite& write : plan.first) {
        if (auto error = writePage(card, write)) return {"", std::move(error)};
    }
    for (const PageWrite& write : plan.body) {
        if (auto error = writePage(card, write)) return {"", std::move(error)};
    }
    if (ReadBack check = readBack(memory, plan.check); check.error) return {"", std::move(check.error)};
    if (auto error = writePage(card, plan.commit)) return {"", std::move(error)};
    if (ReadBack check = readBack(memory, std::span(&plan.commit, 1)); check.error) {
        // A length page that does not hold the real length may announce a
        // broken message: back to the empty one, whatever that write answers.
        if (check.differs) writePage(card, plan.empty);
        return {"", std::move(check.error)};
    }
    card.closeWrite();
    return {"", std::nullopt};
}

}  // namespace nfc
