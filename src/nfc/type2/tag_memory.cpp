#include "nfc/type2/tag_memory.hpp"

#include "nfc/status_word.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace nfc {
namespace {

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
        if (sw2 != 0 && sw2 <= TagMemory::kMostReadBytes && sw2 % kPageBytes == 0) length = sw2;
    } else if (!(sw1 == 0x67 && sw2 == 0x00) && !(sw1 == 0x6A && (sw2 == 0x81 || sw2 == 0x86))) {
        return std::nullopt;
    }
    if (length == asked) return std::nullopt;
    return length;
}

// Whole pages of a 90 00 answer, at most `limit` bytes: more data than that is
// cut, less is taken when it is a whole number of pages; anything else is a
// refusal.
CardAnswer take(const Bytes& answer, std::size_t limit) {
    if (!endsWithSuccess(answer)) return {{}, std::nullopt, answer};
    const std::size_t size = answer.size() - 2;
    if (size >= limit) return {Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(limit)), {}, {}};
    if (size == 0 || size % kPageBytes != 0) return {{}, std::nullopt, answer};
    return {Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(size)), {}, {}};
}

}  // namespace

ContainerRead TagMemory::readContainer() {
    CardAnswer page = read(kContainerPage, kMostReadBytes);
    if (!page.ok()) return {std::move(page), std::nullopt, {}};
    std::optional<CapabilityContainer> container = parseCapabilityContainer(page.data);
    if (!container) return {std::move(page), std::nullopt, {}};
    setLastPage(container->lastPage());
    Bytes following(page.data.begin() + kPageBytes, page.data.end());
    if (following.size() > container->area) following.resize(container->area);
    return {std::move(page), container, std::move(following)};
}

CardAnswer TagMemory::read(std::uint16_t page, std::size_t wanted) {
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

CardAnswer TagMemory::write(const PageWrite& write) {
    // UPDATE BINARY: FF D6, the page number in P1 (high byte) and P2, Lc 04,
    // the page's bytes.
    const std::array<std::uint8_t, 5 + kPageBytes> cmd{0xFF,
                                                       0xD6,
                                                       static_cast<std::uint8_t>(write.page >> 8),
                                                       static_cast<std::uint8_t>(write.page & 0xFF),
                                                       static_cast<std::uint8_t>(kPageBytes),
                                                       write.bytes[0],
                                                       write.bytes[1],
                                                       write.bytes[2],
                                                       write.bytes[3]};
    Bytes answer;
    if (auto error = card_.tracedExchange(cmd, answer)) return {{}, std::move(error), {}};
    if (!endsWithSuccess(answer)) return {{}, std::nullopt, std::move(answer)};
    return {};
}

}  // namespace nfc
