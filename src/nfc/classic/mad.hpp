// The MIFARE Application Directory (NXP AN10787) of a MIFARE Classic card:
// which application each sector belongs to. MAD1 lies in sector 0 (blocks 1
// and 2) and names sectors 1 to 15; cards of more than 16 sectors keep MAD2
// in sector 16 (blocks 64 to 66) for sectors 17 to 39. Each directory starts
// with a CRC byte and an info byte, then one two-byte application
// identifier per sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nfc {

// Bytes of each directory: MAD1 two blocks, MAD2 three.
inline constexpr std::size_t kMad1Bytes = 32;
inline constexpr std::size_t kMad2Bytes = 48;

// CRC-8 of a directory (AN10787): polynomial x^8 + x^4 + x^3 + x^2 + 1
// (1D), preset C7, over the bytes after the CRC byte, most significant bit
// first, no final XOR.
std::uint8_t madCrc(std::span<const std::uint8_t> bytes);

// The sectors a directory gives to the NFC Forum's NDEF application (AID
// E103, stored as 03 E1), in order. `directory` is MAD1 (32 bytes, sectors
// 1 to 15) or MAD2 (48 bytes, sectors 17 to 39), CRC byte first. None when
// its CRC does not match.
std::optional<std::vector<std::uint8_t>> ndefSectors(std::span<const std::uint8_t> directory);

// The General Purpose Byte of the MAD sector's trailer (byte 9): DA (bit 7)
// says a directory is present, ADV (bits 1 and 0) its version, 2 for MAD2.
struct MadPurpose {
    bool present = false;
    unsigned version = 0;
};
MadPurpose madPurpose(std::uint8_t gpb);

}  // namespace nfc
