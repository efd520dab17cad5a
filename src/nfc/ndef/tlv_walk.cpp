#include "nfc/ndef/tlv_walk.hpp"

namespace nfc {
namespace {

// The data area starts at page 4: byte 16 of tag memory.
constexpr std::size_t kAreaStart = 16;
// The control TLVs' value: position, size, page control.
constexpr std::size_t kControlValueSize = 3;

// The byte address in tag memory a control TLV's position points at.
std::size_t controlAddress(std::span<const std::uint8_t, 3> value) {
    const std::size_t pageAddress = value[0] >> 4;                         // position: page address
    const std::size_t byteOffset = value[0] & 0x0F;                        // position: byte offset in that page
    const std::size_t bytesPerPage = std::size_t{1} << (value[2] & 0x0F);  // page control: exponent
    return pageAddress * bytesPerPage + byteOffset;
}

// Size: 00 stands for 256, as a length byte of 00 does where 1 to 256 are the
// values that make sense (nfcpy's tt2.py and Android's Type 2 tag code read it
// so): taken as nothing, the bytes it sets apart would be written.
std::size_t controlSize(std::span<const std::uint8_t, 3> value) { return value[1] == 0 ? 256 : value[1]; }

}  // namespace

std::optional<ReservedBytes> controlledBytes(std::uint8_t type, std::span<const std::uint8_t, 3> value) {
    const std::size_t address = controlAddress(value);
    const std::size_t size = controlSize(value);
    // Lock Control counts lock bits, eight to a byte; Memory Control bytes.
    const std::size_t count = type == kLockControlTlv ? (size + 7) / 8 : size;
    if (address + count <= kAreaStart) return std::nullopt;
    if (address < kAreaStart) return ReservedBytes{0, address + count - kAreaStart};
    return ReservedBytes{address - kAreaStart, count};
}

LockBits lockBitsOf(std::span<const std::uint8_t, 3> value) { return {controlAddress(value), controlSize(value)}; }

std::size_t skipReserved(std::size_t at, std::span<const ReservedBytes> reserved) {
    // Ranges may touch or overlap: look again after each jump.
    for (bool moved = true; moved;) {
        moved = false;
        for (const ReservedBytes& range : reserved) {
            if (at >= range.first && at - range.first < range.count) {
                at = range.first + range.count;
                moved = true;
            }
        }
    }
    return at;
}

std::optional<std::size_t> offsetAfter(std::size_t at, std::size_t count, std::span<const ReservedBytes> reserved,
                                       std::size_t areaSize) {
    at = skipReserved(at, reserved);
    for (std::size_t k = 0; k < count && at < areaSize; ++k) at = skipReserved(at + 1, reserved);
    if (at >= areaSize) return std::nullopt;
    return at;
}

TlvWalk walkTlvs(std::span<const std::uint8_t> bytes, std::size_t areaSize, ControlTlvs control) {
    TlvWalk walk;
    auto asking = [&](std::size_t offset) {
        walk.need = offset + 1;
        return walk;
    };
    auto stopped = [&](TlvStop stop, std::size_t at) {
        walk.stop = stop;
        walk.at = at;
        return walk;
    };
    std::optional<std::size_t> nulls;  // the first of the NULL TLVs since the last other TLV
    std::size_t at = 0;
    for (;;) {
        at = skipReserved(at, walk.reserved);
        if (at >= areaSize) return stopped(TlvStop::End, nulls.value_or(areaSize));
        if (at >= bytes.size()) return asking(at);
        const std::uint8_t type = bytes[at];  // T
        if (type == kNullTlv) {
            if (!nulls) nulls = at;
            ++at;
            continue;
        }
        nulls.reset();
        if (type == kTerminatorTlv) return stopped(TlvStop::Terminator, at);

        // L: one byte 00 to FE, or FF hi lo (0000 to FFFF). A length that does
        // not fit in the data area leaves lengthSize 0.
        walk.type = type;
        walk.lengthSize = 0;
        const std::optional<std::size_t> first = offsetAfter(at + 1, 0, walk.reserved, areaSize);
        if (!first) return stopped(TlvStop::Broken, at);
        if (*first >= bytes.size()) return asking(*first);
        walk.lengthAt = *first;
        std::size_t length = bytes[*first];
        std::size_t lastLength = *first;
        if (length == kLongLength) {
            const std::optional<std::size_t> low = offsetAfter(*first, 2, walk.reserved, areaSize);
            if (!low) return stopped(TlvStop::Broken, at);
            if (*low >= bytes.size()) return asking(*low);
            const std::size_t high = *offsetAfter(*first, 1, walk.reserved, areaSize);
            length = std::size_t{bytes[high]} << 8 | bytes[*low];
            lastLength = *low;
            walk.lengthSize = 3;
        } else {
            walk.lengthSize = 1;
        }
        walk.length = length;
        walk.valueAt = skipReserved(lastLength + 1, walk.reserved);

        // V: never read past the data area (the lock and configuration pages follow).
        std::size_t next = walk.valueAt;
        if (length > 0) {
            const std::optional<std::size_t> last = offsetAfter(walk.valueAt, length - 1, walk.reserved, areaSize);
            if (!last) return stopped(TlvStop::Broken, at);
            next = *last + 1;
        }
        if (type == kMessageTlv) return stopped(TlvStop::Message, at);
        if (control == ControlTlvs::SetBytesApart && (type == kLockControlTlv || type == kMemoryControlTlv) &&
            length == kControlValueSize) {
            std::uint8_t value[kControlValueSize];
            for (std::size_t k = 0; k < kControlValueSize; ++k) {
                const std::size_t offset = *offsetAfter(walk.valueAt, k, walk.reserved, areaSize);
                if (offset >= bytes.size()) return asking(offset);
                value[k] = bytes[offset];
            }
            if (std::optional<ReservedBytes> range = controlledBytes(type, value)) walk.reserved.push_back(*range);
            if (type == kLockControlTlv) walk.locks.push_back(lockBitsOf(value));
        }
        // Proprietary (FD) and reserved types, and control TLVs of another
        // length: passed over.
        at = next;
    }
}

}  // namespace nfc
