// A MIFARE Classic card's sectors as the NFC Forum's format uses them: block
// reads and writes through the reader (16-byte blocks, READ BINARY FF B0 and
// UPDATE BINARY FF D6 of the storage-card commands), each after the sector's
// authentication, and the NDEF sectors found from the directories.
//
// Geometry (NXP MF1S50yy / MF1S70yy datasheets): sectors 0 to 31 hold four
// blocks each (blocks 4s to 4s + 3), sectors 32 to 39 of a 4K card sixteen
// (from block 128 + 16 (s - 32)); the last block of each sector is its
// trailer: key A, the access bits (bytes 6 to 8), the General Purpose Byte
// (byte 9) and key B.
#pragma once

#include "nfc/card_kind.hpp"
#include "nfc/classic/classic_auth.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nfc {

inline constexpr std::size_t kBlockBytes = 16;
using Block = std::array<std::uint8_t, kBlockBytes>;

std::uint8_t firstBlockOf(std::uint8_t sector);
std::uint8_t trailerOf(std::uint8_t sector);
std::uint8_t sectorOf(std::uint8_t block);
// Sectors of the card the ATR names: 16 (1K), 32 (Plus 2K) or 40 (4K).
std::uint8_t sectorCount(const CardKind& kind);

// An NDEF sector's General Purpose Byte (trailer byte 9; NXP AN1304 /
// AN1305, the NFC Sector's GPB): the mapping's major version in bits 7 and 6,
// its minor version in bits 5 and 4, read access in bits 3 and 2, write
// access in bits 1 and 0. The layout this code reads and writes is that of
// major version 1.
struct MappingVersion {
    unsigned major = 0;
    unsigned minor = 0;
};
MappingVersion mappingVersion(const Block& trailer);

// Whether the GPB grants read access: bits 3 and 2 are 00 (11 is none; the
// other values are reserved and taken as none).
bool readableByGpb(const Block& trailer);

// Whether key A may write the sector's data blocks, from its trailer: the
// GPB gives write access in bits 1 and 0 (00 granted, 11 none; the other
// values are reserved and taken as none), and the access bits must give
// every data block the condition 000 (the only one under which key A writes
// a data block, MF1S50yy section 8.7).
bool writableWithKeyA(const Block& trailer);

// Reads and writes blocks, authenticating each sector before its first use
// and again whenever the sector or the key changes.
class SectorAccess {
public:
    explicit SectorAccess(CardLink& card) : card_(card), keys_(card) {}

    // Authenticates `sector` with key A `key` unless it already is.
    CardAnswer enter(std::uint8_t sector, const SectorKey& key);
    // READ BINARY FF B0 00 <block> 10: the block's 16 bytes; any other
    // answer is a refusal.
    CardAnswer read(std::uint8_t block);
    // UPDATE BINARY FF D6 00 <block> 10 <16 bytes>.
    CardAnswer write(std::uint8_t block, const Block& data);

    CardLink& card() { return card_; }

private:
    CardLink& card_;
    ClassicKeys keys_;
    std::optional<std::pair<std::uint8_t, SectorKey>> current_;
};

// The NDEF sectors' data blocks, in the directories' order.
struct NdefArea {
    std::vector<std::uint8_t> blocks;
    std::size_t bytes() const { return blocks.size() * kBlockBytes; }
};

// What the directories give: the area, or why there is none. `refused`
// words a refused read or authentication at a block (the write's or the
// read's text).
struct AreaSearch {
    std::optional<NdefArea> area;
    std::optional<Error> error;
};
using RefusalText = std::string (*)(std::size_t block, std::span<const std::uint8_t> answer);

// Sector 0 with the directory key: its General Purpose Byte (a directory
// present) and MAD1; on cards of more than 16 sectors whose GPB announces
// MAD2, sector 16 and MAD2. A card that refuses the directory key, has no
// directory, a directory whose CRC does not match, or no NDEF sector is
// "unsupported card: NAME without an NFC format".
AreaSearch findNdefArea(SectorAccess& sectors, const CardKind& kind, RefusalText refused);

}  // namespace nfc
