#include "nfc/ndef/write_layout.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace nfc {
namespace {

std::size_t pageOf(std::size_t offset) { return offset / kPageBytes; }
std::uint16_t tagPage(std::size_t areaPage) { return static_cast<std::uint16_t>(kFirstDataPage + areaPage); }

bool isReserved(std::size_t offset, std::span<const ReservedBytes> reserved) {
    return skipReserved(offset, reserved) != offset;
}

// The TLV's length field: one byte up to FE, else FF hi lo.
std::vector<std::uint8_t> lengthField(std::size_t length) {
    if (length < kLongLength) return {static_cast<std::uint8_t>(length)};
    return {kLongLength, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
}

}  // namespace

WritePlan planWrite(std::span<const std::uint8_t> message, std::size_t start, std::span<const ReservedBytes> reserved,
                    std::span<const std::uint8_t> known, std::size_t areaSize) {
    WritePlan plan;
    start = skipReserved(start, reserved);
    const std::vector<std::uint8_t> length = lengthField(message.size());
    plan.tlvSize = 1 + length.size() + message.size();  // T, L, V

    // The type byte's place: the first from the start whose length field lies
    // in one page; the bytes passed over become NULL TLVs.
    struct Placement {
        std::size_t free = 0;  // bytes from the start the write may use
        std::optional<std::size_t> type;
        std::size_t padding = 0;
    };
    auto placeFrom = [&](std::size_t from) {
        Placement placement;
        for (std::size_t at = skipReserved(from, reserved); at < areaSize; at = skipReserved(at + 1, reserved)) {
            ++placement.free;
        }
        for (std::size_t at = skipReserved(from, reserved); at < areaSize; at = skipReserved(at + 1, reserved)) {
            const std::optional<std::size_t> firstLength = offsetAfter(at + 1, 0, reserved, areaSize);
            const std::optional<std::size_t> lastLength = offsetAfter(at + 1, length.size() - 1, reserved, areaSize);
            if (!lastLength) break;
            if (pageOf(*firstLength) == pageOf(*lastLength)) {
                placement.type = at;
                break;
            }
            ++placement.padding;
        }
        return placement;
    };
    Placement placement = placeFrom(start);
    // A start in NULL TLVs (the end of the TLVs, or of what was read of them)
    // whose header would reach into the next page starts there instead: the
    // NULL TLVs passed stay, and one page write turns the old bytes into the
    // empty message, whatever lies behind them unread.
    const bool inNulls = start < known.size() && known[start] == kNullTlv;
    if (inNulls && placement.type) {
        const std::optional<std::size_t> lengthAt = offsetAfter(*placement.type + 1, 0, reserved, areaSize);
        if (pageOf(*lengthAt) != pageOf(start) && (pageOf(start) + 1) * kPageBytes < areaSize) {
            start = skipReserved((pageOf(start) + 1) * kPageBytes, reserved);
            placement = placeFrom(start);
        }
    }
    const std::size_t free = placement.free;
    const std::optional<std::size_t> type = placement.type;
    const std::size_t padding = placement.padding;
    plan.room = type ? free - padding : free;
    plan.fits = type && plan.tlvSize <= plan.room;
    if (!plan.fits) return plan;

    // The bytes in order, with their offsets: NULL TLVs, T, L, V, and the
    // terminator when a byte of the room is left for it (a reader stops at the
    // data area's end anyway; nfcpy's tt2.py writes the terminator on the
    // same condition), so a message that fills the room exactly is written.
    std::vector<std::uint8_t> bytes(padding, kNullTlv);
    bytes.push_back(kMessageTlv);
    const std::size_t lengthIndex = bytes.size();
    bytes.insert(bytes.end(), length.begin(), length.end());
    bytes.insert(bytes.end(), message.begin(), message.end());
    if (plan.tlvSize < plan.room) bytes.push_back(kTerminatorTlv);
    std::vector<std::size_t> offsets;
    offsets.reserve(bytes.size());
    for (std::size_t at = skipReserved(start, reserved); offsets.size() < bytes.size();
         at = skipReserved(at + 1, reserved)) {
        offsets.push_back(at);
    }

    // Page images. The bytes before the start and those set apart keep what
    // they hold (they must have been read); the message's own bytes are set;
    // the rest of the last page is 00.
    const std::size_t gate = pageOf(start);
    const std::size_t last = pageOf(offsets.back());
    std::map<std::size_t, Page> images;  // area page -> its bytes once written
    for (std::size_t page = gate; page <= last; ++page) {
        Page image{};
        for (std::size_t k = 0; k < kPageBytes; ++k) {
            const std::size_t offset = page * kPageBytes + k;
            if (offset < start || isReserved(offset, reserved)) {
                if (offset >= known.size()) {
                    plan.need = (page + 1) * kPageBytes;
                    return plan;
                }
                image[k] = known[offset];
            }
        }
        images[page] = image;
    }
    std::map<std::size_t, bool> written;  // pages that hold any byte of the message
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        images[pageOf(offsets[i])][offsets[i] % kPageBytes] = bytes[i];
        written[pageOf(offsets[i])] = true;
    }
    const std::size_t lengthPage = pageOf(offsets[lengthIndex]);
    std::map<std::size_t, Page> emptied = images;  // with the empty length: 00, or FF 00 00
    for (std::size_t k = 0; k < length.size(); ++k) {
        emptied[lengthPage][offsets[lengthIndex + k] % kPageBytes] = k == 0 && length.size() == 3 ? kLongLength : 0x00;
    }
    auto pageWrite = [](std::size_t page, const Page& image) { return PageWrite{tagPage(page), image}; };
    auto knownPage = [&](std::size_t page) {
        Page image{};
        std::copy_n(known.begin() + static_cast<std::ptrdiff_t>(page * kPageBytes), kPageBytes, image.begin());
        return image;
    };

    if (lengthPage == gate) {
        plan.first.push_back(pageWrite(gate, emptied[gate]));
    } else {
        // The TLV starts in a later page than the old start. First the old
        // start's page stops a reader at the start whatever the later pages
        // hold: an empty message there (03 00) when its length byte fits in
        // that page, else a terminator unless a message or a terminator stands
        // there already.
        bool gateWritten = false;
        const std::optional<std::size_t> next = offsetAfter(start + 1, 0, reserved, areaSize);
        Page stop = knownPage(gate);
        if (next && pageOf(*next) == gate) {
            stop[start % kPageBytes] = kMessageTlv;
            stop[*next % kPageBytes] = 0x00;
            gateWritten = true;
        } else if (known[start] != kMessageTlv && known[start] != kTerminatorTlv) {
            stop[start % kPageBytes] = kTerminatorTlv;
            gateWritten = true;
        }
        if (gateWritten) plan.first.push_back(pageWrite(gate, stop));
        for (std::size_t page = lengthPage; page > gate; --page) {
            if (written[page]) plan.first.push_back(pageWrite(page, emptied[page]));
        }
        if (gateWritten || emptied[gate] != knownPage(gate)) plan.first.push_back(pageWrite(gate, emptied[gate]));
    }
    for (std::size_t page = lengthPage + 1; page <= last; ++page) {
        if (written[page]) plan.body.push_back(pageWrite(page, images[page]));
    }
    plan.empty = pageWrite(lengthPage, emptied[lengthPage]);
    plan.commit = pageWrite(lengthPage, images[lengthPage]);
    for (std::size_t page = gate; page <= last; ++page) {
        const bool inFirst = std::any_of(plan.first.begin(), plan.first.end(),
                                         [&](const PageWrite& w) { return w.page == tagPage(page); });
        if (page != lengthPage && written[page] && (page > lengthPage || inFirst)) {
            plan.check.push_back(pageWrite(page, images[page]));
        }
    }
    return plan;
}

}  // namespace nfc
