// The TLV walk over a Type 2 tag's data area, up to the first NDEF message
// TLV: the one parser of the tag's layout, which GET /readnfc's scan and the
// write's placement both use.
//
// The NFC Forum Type 2 mapping lets a tag set bytes of its data area apart:
// the dynamic lock bytes a Lock Control TLV (01) names and the bytes a Memory
// Control TLV (02) reserves. Their value is three bytes: the position (page
// address in the high nibble, byte offset in the low one), the size (lock
// bits for Lock Control, bytes for Memory Control; 00 stands for 256) and the
// page control byte, whose low nibble is the exponent of the bytes per page
// (the high one, for Lock Control, that of the bytes each lock bit locks).
// The byte address in tag memory is page address * 2^exponent + byte offset.
// TLVs (those after the control TLV included) and the message run on over
// such bytes as if they were not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nfc {

// TLV types of a Type 2 tag's data area.
inline constexpr std::uint8_t kNullTlv = 0x00;           // one byte, no length: padding
inline constexpr std::uint8_t kLockControlTlv = 0x01;    // dynamic lock bytes
inline constexpr std::uint8_t kMemoryControlTlv = 0x02;  // reserved bytes
inline constexpr std::uint8_t kMessageTlv = 0x03;        // the NDEF message
inline constexpr std::uint8_t kTerminatorTlv = 0xFE;     // one byte, no length: nothing follows
inline constexpr std::uint8_t kLongLength = 0xFF;        // length byte announcing two more: FF hi lo

// Bytes of the data area set apart, as offsets from its first byte (page 4).
struct ReservedBytes {
    std::size_t first = 0;
    std::size_t count = 0;
    friend bool operator==(const ReservedBytes&, const ReservedBytes&) = default;
};

// The bytes a Lock Control or Memory Control TLV's value (3 bytes) sets apart,
// as data area offsets; none when they all lie before the data area.
std::optional<ReservedBytes> controlledBytes(std::uint8_t type, std::span<const std::uint8_t, 3> value);

// The dynamic lock bits a Lock Control TLV names: the byte address of the
// first lock byte in tag memory (not a data area offset: the lock bytes
// usually follow the data area), and the number of bits, counted from bit 0
// of that byte on.
struct LockBits {
    std::size_t address = 0;
    std::size_t bits = 0;
    friend bool operator==(const LockBits&, const LockBits&) = default;
};

// The lock bits of a Lock Control TLV's value (3 bytes).
LockBits lockBitsOf(std::span<const std::uint8_t, 3> value);

// The first offset at or after `at` that no range of `reserved` covers.
std::size_t skipReserved(std::size_t at, std::span<const ReservedBytes> reserved);

// Where the walk stopped.
enum class TlvStop {
    Message,     // at the first NDEF message TLV
    Terminator,  // at a terminator TLV before any message
    End,         // the data area ends in NULL TLVs (or right after a TLV)
    Broken,      // a TLV whose length runs past the data area
};

struct TlvWalk {
    // The number of data area bytes the walk needs before it can decide (more
    // than it was given), or 0 once decided.
    std::size_t need = 0;

    TlvStop stop = TlvStop::End;
    // The NDEF TLV's or the terminator's type byte, the broken TLV's, or for
    // End the first of the NULL TLVs that run to the end.
    std::size_t at = 0;
    // Message and Broken: the type, the first length byte, the number of
    // length bytes (1, or 3 for FF hi lo), the length, the first value byte.
    std::uint8_t type = 0;
    std::size_t lengthAt = 0;
    std::size_t lengthSize = 0;
    std::size_t length = 0;
    std::size_t valueAt = 0;
    // The ranges the control TLVs before the stop set apart.
    std::vector<ReservedBytes> reserved;
    // The lock bits the Lock Control TLVs before the stop name, in their order.
    std::vector<LockBits> locks;
};

// Whether Lock Control and Memory Control TLVs set bytes apart: they do in a
// Type 2 tag's data area; a MIFARE Classic card's NDEF sectors hold the same
// TLVs, but its mapping (NXP AN1304) has no such bytes, and there 01 and 02
// are passed over by their length like any other TLV.
enum class ControlTlvs { SetBytesApart, PassedOver };

// Walks `bytes`, the start of a data area of `areaSize` bytes (page 4 on),
// from TLV to TLV: NULL TLVs byte by byte, Lock Control, Memory Control and
// any other TLV by its length, over the bytes the control TLVs set apart,
// until the first NDEF message TLV, a terminator, the end of the data area or
// a TLV that runs past it. Nothing past the data area is looked at.
TlvWalk walkTlvs(std::span<const std::uint8_t> bytes, std::size_t areaSize,
                 ControlTlvs control = ControlTlvs::SetBytesApart);

// The offset of the `count`-th byte from `at` on (0: `at` itself, after any
// reserved bytes), skipping reserved bytes; none when it lies at or past
// `areaSize`.
std::optional<std::size_t> offsetAfter(std::size_t at, std::size_t count, std::span<const ReservedBytes> reserved,
                                       std::size_t areaSize);

}  // namespace nfc
