#include "nfc/type2/type2_tag.hpp"

#include "nfc/texts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace nfc {
namespace {

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

}  // namespace

std::string Type2Tag::refusal(std::size_t page, std::span<const std::uint8_t> answer) const {
    return access_ == TagAccess::Write ? texts::writeRefused(page, answer) : texts::readRefused(page, answer);
}

std::optional<Error> Type2Tag::open(TagAccess access) {
    access_ = access;
    ContainerRead read = memory_.readContainer();
    if (read.answer.failure) return std::move(read.answer.failure);
    if (!read.container) {
        if (kind_.handling == CardKind::Handling::Probe) return tagRefused(texts::unsupportedCard(kind_.name));
        if (read.answer.refusal) return tagRefused(refusal(kContainerPage, *read.answer.refusal));
        return tagRefused(texts::withoutNfcFormat(kind_.name));
    }
    container_ = read.container;
    std::copy_n(read.answer.data.begin(), kPageBytes, containerPage_.begin());
    following_ = std::move(read.following);
    card_.print(texts::dataAreaLine(container_->area));
    if (access == TagAccess::Write && container_->major != 1) {
        return tagRefused(texts::unsupportedMappingVersion(container_->major, container_->minor));
    }
    return std::nullopt;
}

std::optional<Error> Type2Tag::readOn(Bytes& have) {
    const auto page = static_cast<std::uint16_t>(kFirstDataPage + have.size() / kPageBytes);
    CardAnswer read = memory_.read(page, std::min(TagMemory::kMostReadBytes, capacity() - have.size()));
    if (read.failure) return std::move(read.failure);
    if (read.refusal) return tagRefused(refusal(page, *read.refusal));
    have.insert(have.end(), read.data.begin(), read.data.end());
    return std::nullopt;
}

MessageRead Type2Tag::readMessage() {
    return readTlvMessage(capacity(), ControlTlvs::SetBytesApart, [this](Bytes& have) { return readOn(have); });
}

MessageRead Type2Tag::readMessageAfterOpen() {
    return readTlvMessage(
        capacity(), ControlTlvs::SetBytesApart, [this](Bytes& have) { return readOn(have); }, following_);
}

Placement Type2Tag::place(std::span<const std::uint8_t> message) {
    // What the container read brought is used once: after the write it is
    // no longer what the tag holds.
    Bytes known = std::exchange(following_, {});
    const std::size_t area = capacity();
    TlvWalk walk = walkTlvs(known, area);
    while (walk.need != 0) {
        if (auto error = readOn(known)) return {0, 0, std::move(error)};
        walk = walkTlvs(known, area);
    }
    for (;;) {
        plan_ = planWrite(message, walk.at, walk.reserved, known, area);
        // A plan that finds no place for the length field leaves less room
        // than the TLV takes: the room alone says whether it fits.
        if (plan_.need == 0) return {plan_.tlvSize, plan_.room, std::nullopt};
        if (auto error = readOn(known)) return {0, 0, std::move(error)};
    }
}

std::optional<Error> Type2Tag::writePage(const PageWrite& write) {
    CardAnswer done = memory_.write(write);
    if (done.failure) return std::move(done.failure);
    if (done.refusal) return tagRefused(texts::writeRefused(write.page, *done.refusal));
    return std::nullopt;
}

std::optional<Error> Type2Tag::writeEmptyLength() {
    for (const PageWrite& write : plan_.first) {
        if (auto error = writePage(write)) return error;
    }
    return std::nullopt;
}

std::optional<Error> Type2Tag::writeBody() {
    for (const PageWrite& write : plan_.body) {
        if (auto error = writePage(write)) return error;
    }
    return std::nullopt;
}

std::optional<Error> Type2Tag::writeLength() { return writePage(plan_.commit); }

void Type2Tag::restoreEmptyLength() { writePage(plan_.empty); }

ReadBack Type2Tag::readBackBody() { return readBack(plan_.check); }

ReadBack Type2Tag::readBackLength() { return readBack(std::span(&plan_.commit, 1)); }

// Reads pages `first`, first + 1, ... as the reader gives them (up to four to
// an answer) and compares them with `pages`; the pages an answer holds beyond
// them are not looked at.
ReadBack Type2Tag::readBackRun(std::uint16_t first, std::span<const Page> pages) {
    std::size_t done = 0;
    while (done < pages.size()) {
        const auto page = static_cast<std::uint16_t>(first + done);
        CardAnswer read = memory_.read(page, TagMemory::kMostReadBytes);
        if (read.failure) return {std::move(read.failure)};
        if (read.refusal) return {tagRefused(texts::writeRefused(page, *read.refusal))};
        const std::size_t count = std::min(read.data.size() / kPageBytes, pages.size() - done);
        for (std::size_t k = 0; k < count; ++k) {
            const std::span<const std::uint8_t> got(read.data.data() + k * kPageBytes, kPageBytes);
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
ReadBack Type2Tag::readBack(std::span<const PageWrite> writes) {
    std::size_t i = 0;
    while (i < writes.size()) {
        std::vector<Page> run{writes[i].bytes};
        std::size_t j = i + 1;
        while (j < writes.size() && writes[j].page == writes[j - 1].page + 1) run.push_back(writes[j++].bytes);
        if (ReadBack check = readBackRun(writes[i].page, run); check.error) return check;
        i = j;
    }
    return {};
}

std::optional<Error> Type2Tag::readPage(std::uint16_t page, Page& bytes) {
    CardAnswer read = memory_.read(page, TagMemory::kMostReadBytes);
    if (read.failure) return std::move(read.failure);
    if (read.refusal) return tagRefused(refusal(page, *read.refusal));
    std::copy_n(read.data.begin(), kPageBytes, bytes.begin());
    return std::nullopt;
}

// `known`: the page as read already.
std::optional<Error> Type2Tag::setBits(const PageBits& bits, const std::optional<Page>& known) {
    Page now{};
    if (known) {
        now = *known;
    } else if (auto error = readPage(bits.page, now)) {
        return error;
    }
    if (holdsBits(now, bits.set)) return std::nullopt;
    if (auto error = writePage({bits.page, withBits(now, bits)})) return error;
    // Only the bits are compared: the bytes around them may read otherwise
    // than written (a reserved byte, the UID byte of page 2).
    Page stored{};
    if (auto error = readPage(bits.page, stored)) return error;
    if (!holdsBits(stored, bits.set)) return tagRefused(texts::writeReadsBack(bits.page, stored));
    return std::nullopt;
}

std::optional<Error> Type2Tag::makeReadOnly() {
    // Where the dynamic lock bits are is known before the first write: a tag
    // lifted while its data area is read is left as it was.
    Bytes known = std::exchange(following_, {});
    TlvWalk walk = walkTlvs(known, capacity());
    while (walk.need != 0) {
        if (auto error = readOn(known)) return error;
        walk = walkTlvs(known, capacity());
    }
    const DynamicLocks dynamic = planDynamicLocks(walk.locks, capacity(), kind_.name);

    if (auto error = setBits(containerBits(), containerPage_)) return error;
    container_->writeAccess = 0x0F;
    if (auto error = setBits(staticLockBits(), std::nullopt)) return error;
    if (!dynamic.notWritten.empty()) card_.print(std::string(dynamic.notWritten));
    for (const PageBits& bits : dynamic.pages) {
        memory_.allowPage(bits.page);
        if (auto error = setBits(bits, std::nullopt)) return error;
    }
    return std::nullopt;
}

}  // namespace nfc
