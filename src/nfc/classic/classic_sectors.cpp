#include "nfc/classic/classic_sectors.hpp"

#include "nfc/classic/mad.hpp"
#include "nfc/status_word.hpp"
#include "nfc/texts.hpp"

#include <algorithm>

namespace nfc {
namespace {

constexpr std::uint8_t kSmallSectors = 32;  // sectors of four blocks
constexpr std::uint8_t kMadSector = 0;
constexpr std::uint8_t kMad2Sector = 16;
constexpr std::size_t kGpb = 9;  // the General Purpose Byte's place in a trailer

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// The access condition C1 C2 C3 of access group `group` (0 to 2: data
// blocks, 3: the trailer) as the trailer stores it: C1 in bit 4 + group of
// byte 7, C2 in bit group of byte 8, C3 in bit 4 + group of byte 8 (bytes 6
// and 7's other nibbles hold the inverted copies).
unsigned condition(const Block& trailer, unsigned group) {
    const unsigned c1 = (trailer[7] >> (4 + group)) & 1u;
    const unsigned c2 = (trailer[8] >> group) & 1u;
    const unsigned c3 = (trailer[8] >> (4 + group)) & 1u;
    return c1 << 2 | c2 << 1 | c3;
}

}  // namespace

std::uint8_t firstBlockOf(std::uint8_t sector) {
    if (sector < kSmallSectors) return static_cast<std::uint8_t>(sector * 4);
    return static_cast<std::uint8_t>(128 + (sector - kSmallSectors) * 16);
}

std::uint8_t trailerOf(std::uint8_t sector) {
    return static_cast<std::uint8_t>(firstBlockOf(sector) + (sector < kSmallSectors ? 3 : 15));
}

std::uint8_t sectorOf(std::uint8_t block) {
    if (block < 128) return static_cast<std::uint8_t>(block / 4);
    return static_cast<std::uint8_t>(kSmallSectors + (block - 128) / 16);
}

std::uint8_t sectorCount(const CardKind& kind) {
    if (kind.name.ends_with("4K")) return 40;
    if (kind.name.ends_with("2K")) return 32;
    return 16;
}

MappingVersion mappingVersion(const Block& trailer) {
    return {static_cast<unsigned>(trailer[kGpb] >> 6), static_cast<unsigned>((trailer[kGpb] >> 4) & 0x03)};
}

bool readableByGpb(const Block& trailer) { return (trailer[kGpb] & 0x0C) == 0; }

bool writableWithKeyA(const Block& trailer) {
    if ((trailer[kGpb] & 0x03) != 0) return false;
    for (unsigned group = 0; group < 3; ++group) {
        if (condition(trailer, group) != 0) return false;
    }
    return true;
}

CardAnswer SectorAccess::enter(std::uint8_t sector, const SectorKey& key) {
    if (current_ && current_->first == sector && current_->second == key) return {};
    // A failed authentication leaves the card unauthenticated (the chip stops
    // answering until the next one).
    current_.reset();
    CardAnswer outcome = keys_.authenticate(firstBlockOf(sector), key);
    if (outcome.ok()) current_ = std::pair{sector, key};
    return outcome;
}

CardAnswer SectorAccess::read(std::uint8_t block) {
    const std::array<std::uint8_t, 5> cmd{0xFF, 0xB0, 0x00, block, static_cast<std::uint8_t>(kBlockBytes)};
    Bytes rsp;
    if (auto error = card_.tracedExchange(cmd, rsp)) return {{}, std::move(error), {}};
    if (!endsWithSuccess(rsp) || rsp.size() != kBlockBytes + 2) return {{}, std::nullopt, rsp};
    rsp.resize(kBlockBytes);
    return {std::move(rsp), std::nullopt, std::nullopt};
}

CardAnswer SectorAccess::write(std::uint8_t block, const Block& data) {
    Bytes cmd{0xFF, 0xD6, 0x00, block, static_cast<std::uint8_t>(kBlockBytes)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    Bytes rsp;
    if (auto error = card_.tracedExchange(cmd, rsp)) return {{}, std::move(error), {}};
    if (!endsWithSuccess(rsp)) return {{}, std::nullopt, rsp};
    return {};
}

AreaSearch findNdefArea(SectorAccess& sectors, const CardKind& kind, RefusalText refused) {
    AreaSearch unformatted{std::nullopt, tagRefused(texts::withoutNfcFormat(kind.name))};
    // Reads blocks `first`, first + 1, ... into `out`; false with `error` set
    // when one fails.
    std::optional<Error> error;
    auto readBlocks = [&](std::uint8_t first, std::size_t count, Bytes& out) {
        for (std::size_t k = 0; k < count; ++k) {
            const auto block = static_cast<std::uint8_t>(first + k);
            CardAnswer read = sectors.read(block);
            if (read.failure) error = std::move(read.failure);
            if (read.refusal) error = tagRefused(refused(block, *read.refusal));
            if (error) return false;
            out.insert(out.end(), read.data.begin(), read.data.end());
        }
        return true;
    };

    CardAnswer auth = sectors.enter(kMadSector, kMadKey);
    if (auth.failure) return {std::nullopt, std::move(auth.failure)};
    if (auth.refusal) return unformatted;  // transport keys, or keys of its own
    Bytes mad1;
    Bytes trailer;
    if (!readBlocks(1, 2, mad1) || !readBlocks(trailerOf(kMadSector), 1, trailer)) return {std::nullopt, error};
    const MadPurpose purpose = madPurpose(trailer[kGpb]);
    if (!purpose.present) return unformatted;
    std::optional<std::vector<std::uint8_t>> ndef = ndefSectors(mad1);
    if (!ndef) return unformatted;

    const std::uint8_t count = sectorCount(kind);
    if (count > kMad2Sector && purpose.version == 2) {
        auth = sectors.enter(kMad2Sector, kMadKey);
        if (auth.failure) return {std::nullopt, std::move(auth.failure)};
        if (auth.refusal) return unformatted;
        Bytes mad2;
        if (!readBlocks(firstBlockOf(kMad2Sector), 3, mad2)) return {std::nullopt, error};
        std::optional<std::vector<std::uint8_t>> more = ndefSectors(mad2);
        if (!more) return unformatted;
        ndef->insert(ndef->end(), more->begin(), more->end());
    }

    NdefArea area;
    for (std::uint8_t sector : *ndef) {
        if (sector >= count) continue;  // MAD2 names sectors a 2K card does not have
        for (std::uint8_t block = firstBlockOf(sector); block < trailerOf(sector); ++block) {
            area.blocks.push_back(block);
        }
    }
    if (area.blocks.empty()) return unformatted;
    return {std::move(area), std::nullopt};
}

}  // namespace nfc
