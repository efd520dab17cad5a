#include "nfc/classic/mad.hpp"

namespace nfc {
namespace {

constexpr std::uint8_t kCrcPolynomial = 0x1D;
constexpr std::uint8_t kCrcPreset = 0xC7;
// The NDEF application's identifier as the directory stores it: the
// application code 03 first, then the function cluster E1 (NFC Forum).
constexpr std::uint8_t kNdefAid[2] = {0x03, 0xE1};

}  // namespace

std::uint8_t madCrc(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = kCrcPreset;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ kCrcPolynomial : crc << 1);
        }
    }
    return crc;
}

std::optional<std::vector<std::uint8_t>> ndefSectors(std::span<const std::uint8_t> directory) {
    if (directory.size() != kMad1Bytes && directory.size() != kMad2Bytes) return std::nullopt;
    if (madCrc(directory.subspan(1)) != directory[0]) return std::nullopt;
    // Byte 0 CRC, byte 1 info; then the sectors' identifiers from sector 1
    // (MAD1) or sector 17 (MAD2) on.
    const std::uint8_t firstSector = directory.size() == kMad1Bytes ? 1 : 17;
    std::vector<std::uint8_t> sectors;
    for (std::size_t at = 2; at + 1 < directory.size(); at += 2) {
        if (directory[at] == kNdefAid[0] && directory[at + 1] == kNdefAid[1]) {
            sectors.push_back(static_cast<std::uint8_t>(firstSector + (at - 2) / 2));
        }
    }
    return sectors;
}

MadPurpose madPurpose(std::uint8_t gpb) { return {(gpb & 0x80) != 0, gpb & 0x03u}; }

}  // namespace nfc
