#include "nfc/type2/tag_memory.hpp"

#include "nfc/status_word.hpp"
#include "nfc/texts.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace nfc {
namespace {

constexpr std::size_t kPageBytes = 4;
constexpr std::size_t kMostBytes = 16;  // four pages: the most one READ BINARY gives

// READ BINARY: FF B0, the page number in P1 (high byte) and P2, Le.
std::array<std::uint8_t, 5> readCommand(std::uint16_t page, std::size_t length) {
    return {0xFF, 0xB0, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page & 0xFF),
            static_cast<std::uint8_t>(length)};
}

// The length to ask again with when the answer refuses the read for its
// length: 67 00 (wrong length), 6A 81 (function not supported), 6A 86
// (incorrect P1 P2) and 6C XX (wrong Le, XX the right one) give 04, or XX
// when it is a whole number of pages up to 16. None for any other answer, or
// when that is the length already asked for.
std::optional<std::size_t> retryLength(const Bytes& answer, std::size_t asked) {
    if (answer.size() < 2) return std::nullopt;
    const std::uint8_t sw1 = answer[answer.size() - 2];
    const std::uint8_t sw2 = answer.back();
    std::size_t length = kPageBytes;
    if (sw1 == 0x6C) {
        if (sw2 != 0 && sw2 <= kMostBytes && sw2 % kPageBytes == 0) length = sw2;
    } else if (!(sw1 == 0x67 && sw2 == 0x00) && !(sw1 == 0x6A && (sw2 == 0x81 || sw2 == 0x86))) {
        return std::nullopt;
    }
    if (length == asked) return std::nullopt;
    return length;
}

// Whole pages of a 90 00 answer, at most `limit` bytes: more data than that is
// cut, less is taken when it is a whole number of pages; anything else is a
// refusal.
MemoryRead take(const Bytes& answer, std::size_t limit) {
    if (!endsWithSuccess(answer)) return {{}, std::nullopt, answer};
    const std::size_t size = answer.size() - 2;
    if (size >= limit) return {Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(limit)), {}, {}};
    if (size == 0 || size % kPageBytes != 0) return {{}, std::nullopt, answer};
    return {Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(size)), {}, {}};
}

}  // namespace

ContainerRead TagMemory::readContainer() {
    MemoryRead page = read(kContainerPage, kMostBytes);
    if (page.failure) return {std::nullopt, std::move(page.failure), std::nullopt, {}};
    if (page.refusal) return {std::nullopt, std::nullopt, std::move(page.refusal), {}};
    std::optional<CapabilityContainer> container = parseCapabilityContainer(page.data);
    if (!container) return {};
    setLastPage(container->lastPage());
    Bytes following(page.data.begin() + kPageBytes, page.data.end());
    if (following.size() > container->area) following.resize(container->area);
    return {container, std::nullopt, std::nullopt, std::move(following)};
}

std::optional<Error> containerProblem(ContainerRead& read, const CardKind& kind, PageRefusalText refused) {
    if (read.failure) return std::move(read.failure);
    if (read.container) return std::nullopt;
    if (kind.handling == CardKind::Handling::Probe)
        return Error{ErrorKind::TagRefused, texts::unsupportedCard(kind.name)};
    if (read.refusal) return Error{ErrorKind::TagRefused, refused(kContainerPage, *read.refusal)};
    return Error{ErrorKind::TagRefused, texts::withoutNfcFormat(kind.name)};
}

MemoryRead TagMemory::read(std::uint16_t page, std::size_t wanted) {
    if (lastPage_ && page > *lastPage_) {
        throw std::logic_error("READ BINARY of page " + std::to_string(page) + " beyond the tag's last page " +
                               std::to_string(*lastPage_));
    }
    std::size_t asked = std::min(wanted, length_);
    Bytes answer;
    if (auto error = card_.tracedExchange(readCommand(page, asked), answer)) return {{}, std::move(error), {}};
    if (std::optional<std::size_t> retry = retryLength(answer, asked)) {
        // The reader wants another length: asked once more, and from now on.
        length_ = *retry;
        asked = *retry;
        answer.clear();
        if (auto error = card_.tracedExchange(readCommand(page, asked), answer)) return {{}, std::move(error), {}};
    }
    return take(answer, std::min(asked, wanted));
}

}  // namespace nfc
