#include "virtual-tag/classic.hpp"

#include <algorithm>

namespace vtag {
namespace {

using Key = std::array<std::uint8_t, 6>;

constexpr Key kTransportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Key kMadKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr Key kNfcKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

Bytes sw(std::uint8_t sw1, std::uint8_t sw2) { return {sw1, sw2}; }

// A trailer: key A, access bits, GPB, key B.
Block trailer(const Key& keyA, std::array<std::uint8_t, 3> access, std::uint8_t gpb, const Key& keyB) {
    Block b{};
    std::copy(keyA.begin(), keyA.end(), b.begin());
    std::copy(access.begin(), access.end(), b.begin() + 6);
    b[9] = gpb;
    std::copy(keyB.begin(), keyB.end(), b.begin() + 10);
    return b;
}

// The directory CRC of AN10787: CRC-8, polynomial 1D, preset C7, over the
// bytes after the CRC byte.
std::uint8_t madCrc(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t crc = 0xC7;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return crc;
}

// The access condition C1 C2 C3 of group `group` (0-2 data blocks, 3 the
// trailer) from trailer bytes 7 and 8 (MF1S50yy section 8.7.1).
unsigned condition(const Block& t, unsigned group) {
    return ((t[7] >> (4 + group)) & 1u) << 2 | ((t[8] >> group) & 1u) << 1 | ((t[8] >> (4 + group)) & 1u);
}

// MF1S50yy section 8.7.3, data blocks: which key may read and write.
bool dataReadable(unsigned c, bool keyB) {
    if (c == 7) return false;           // 111: never
    if (c == 3 || c == 5) return keyB;  // 011, 101: key B
    return true;                        // key A or B
}
bool dataWritable(unsigned c, bool keyB) {
    if (c == 0) return true;                      // 000: key A or B
    if (c == 4 || c == 6 || c == 3) return keyB;  // 100, 110, 011: key B
    return false;                                 // never
}
// Section 8.7.2, the trailer: key B is readable (and then no key) under 000,
// 010 and 001; key A writes the trailer under 001, key B under 011 and 101
// (access bits and keys together, as this card plays it).
bool keyBReadable(unsigned c) { return c == 0 || c == 2 || c == 1; }
bool trailerWritable(unsigned c, bool keyB) { return keyB ? (c == 3 || c == 5) : c == 1; }

}  // namespace

std::optional<ClassicFormat> parseClassicFormat(std::string_view name) {
    if (name == "nfc") return ClassicFormat::Nfc;
    if (name == "read-only") return ClassicFormat::ReadOnly;
    if (name == "blank") return ClassicFormat::Blank;
    return std::nullopt;
}

std::string_view classicFormatName(ClassicFormat format) {
    switch (format) {
        case ClassicFormat::ReadOnly: return "read-only";
        case ClassicFormat::Blank: return "blank";
        case ClassicFormat::Nfc: break;
    }
    return "nfc";
}

std::optional<KeySlots> parseKeySlots(std::string_view name) {
    if (name == "acr122u") return KeySlots::Acr122u;
    if (name == "utrust") return KeySlots::Utrust;
    if (name == "acr1281u") return KeySlots::Acr1281u;
    return std::nullopt;
}

std::string_view keySlotsName(KeySlots slots) {
    switch (slots) {
        case KeySlots::Utrust: return "utrust";
        case KeySlots::Acr1281u: return "acr1281u";
        case KeySlots::Acr122u: break;
    }
    return "acr122u";
}

ClassicCard::ClassicCard(std::size_t sectors, ClassicFormat format, KeySlots slots, Bytes uid)
    : sectors_(sectors), format_(format), slots_(slots), uid_(std::move(uid)) {
    this->format();
}

std::size_t ClassicCard::sectorOf(std::size_t block) const { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }

std::size_t ClassicCard::trailerOf(std::size_t sector) const {
    return sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15;
}

void ClassicCard::format() {
    blocks_.assign(sectors_ <= 32 ? sectors_ * 4 : 128 + (sectors_ - 32) * 16, Block{});
    authenticated_.reset();
    // Block 0: the UID, SAK 08 and ATQA 44 00 (a 7-byte UID), manufacturer data.
    Block& first = blocks_[0];
    std::copy_n(uid_.begin(), std::min<std::size_t>(uid_.size(), 7), first.begin());
    first[7] = 0x08;
    first[8] = 0x44;
    first[9] = 0x00;

    const bool fourK = sectors_ > 16;
    const bool readOnly = format_ == ClassicFormat::ReadOnly;
    for (std::size_t s = 0; s < sectors_; ++s) {
        Block& t = blocks_[trailerOf(s)];
        if (format_ == ClassicFormat::Blank) {
            t = trailer(kTransportKey, {0xFF, 0x07, 0x80}, 0x69, kTransportKey);
        } else if (s == 0 || (fourK && s == 16)) {
            // MAD sectors: 78 77 88 (data read with A or B, written with B), or
            // 07 8F 0F read-only; GPB C1 (DA, MA, MAD1) or C2 (MAD2 present).
            t = trailer(kMadKey,
                        readOnly ? std::array<std::uint8_t, 3>{0x07, 0x8F, 0x0F}
                                 : std::array<std::uint8_t, 3>{0x78, 0x77, 0x88},
                        fourK ? 0xC2 : 0xC1, kTransportKey);
        } else {
            t = trailer(kNfcKey,
                        readOnly ? std::array<std::uint8_t, 3>{0x07, 0x8F, 0x0F}
                                 : std::array<std::uint8_t, 3>{0x7F, 0x07, 0x88},
                        readOnly ? 0x43 : 0x40, kTransportKey);
        }
    }
    if (format_ == ClassicFormat::Blank) return;

    // MAD1: CRC, info byte 00 (no card publisher sector), 03 E1 for sectors
    // 1 to 15; MAD2: the same for sectors 17 to 39.
    auto directory = [&](std::size_t firstBlock, std::size_t blocks) {
        Bytes mad(blocks * 16, 0x00);
        for (std::size_t at = 2; at + 1 < mad.size(); at += 2) {
            mad[at] = 0x03;
            mad[at + 1] = 0xE1;
        }
        mad[0] = madCrc(mad.data() + 1, mad.size() - 1);
        for (std::size_t k = 0; k < blocks; ++k) std::copy_n(mad.begin() + k * 16, 16, blocks_[firstBlock + k].begin());
    };
    directory(1, 2);
    if (fourK) directory(64, 3);
    blocks_[4][0] = 0x03;  // the empty NDEF message, then the terminator
    blocks_[4][1] = 0x00;
    blocks_[4][2] = 0xFE;
}

std::optional<Bytes> ClassicCard::handle(std::span<const std::uint8_t> c, bool& wrote) {
    if (c.size() < 4 || c[0] != 0xFF) return std::nullopt;
    switch (c[1]) {
        case 0x82: return loadKeys(c);
        case 0x86: return authenticate(c);
        case 0xB0: return read(c);
        case 0xD6: return write(c, wrote);
        default: return std::nullopt;
    }
}

Bytes ClassicCard::loadKeys(std::span<const std::uint8_t> c) {
    if (c.size() != 11 || c[4] != 0x06) return sw(0x67, 0x00);
    const std::uint8_t structure = c[2], number = c[3];
    bool taken = false;
    switch (slots_) {
        case KeySlots::Acr122u: taken = structure == 0x00 && number <= 0x01; break;
        case KeySlots::Utrust: taken = structure == 0x00 && (number == 0x60 || number == 0x61); break;
        case KeySlots::Acr1281u:
            // ACR128 API (v1.7) section 7.1 and the ACR1281U reference manual,
            // Load Authentication Keys: key numbers 00h-1Fh are the
            // non-volatile slots ("permanently stored in the reader"), 20h the
            // one volatile slot, the session key. The key number decides where
            // the key goes, whatever the key structure byte P1 (00h or 20h)
            // says.
            taken = (structure == 0x00 || structure == 0x20) && number <= 0x20;
            if (taken && number <= 0x1F) ++nonVolatileLoads_;
            break;
    }
    if (!taken) return sw(0x63, 0x00);
    std::copy_n(c.begin() + 5, 6, keys_[number].begin());
    return sw(0x90, 0x00);
}

Bytes ClassicCard::authenticate(std::span<const std::uint8_t> c) {
    if (c.size() != 10 || c[2] != 0x00 || c[3] != 0x00 || c[4] != 0x05 || c[5] != 0x01) return sw(0x67, 0x00);
    const std::size_t block = std::size_t{c[6]} << 8 | c[7];
    const std::uint8_t type = c[8], number = c[9];
    authenticated_.reset();  // a new authentication ends the last one, failed or not
    if (block >= blocks_.size() || (type != 0x60 && type != 0x61)) return sw(0x63, 0x00);
    // The slot the key number names in this reader family.
    std::optional<std::uint8_t> slot;
    switch (slots_) {
        case KeySlots::Acr122u:
            if (number <= 0x01) slot = number;
            break;
        case KeySlots::Utrust:
            if (number == 0x01) slot = type;
            break;
        case KeySlots::Acr1281u:
            if (number <= 0x20) slot = number;
            break;
    }
    const auto key = slot ? keys_.find(*slot) : keys_.end();
    if (key == keys_.end()) return sw(0x63, 0x00);
    const std::size_t sector = sectorOf(block);
    const Block& t = blocks_[trailerOf(sector)];
    const bool keyB = type == 0x61;
    // A key B that the access bits make readable is data, no key.
    if (keyB && keyBReadable(condition(t, 3))) return sw(0x63, 0x00);
    if (!std::equal(key->second.begin(), key->second.end(), t.begin() + (keyB ? 10 : 0))) return sw(0x63, 0x00);
    authenticated_ = Authenticated{sector, keyB};
    return sw(0x90, 0x00);
}

Bytes ClassicCard::read(std::span<const std::uint8_t> c) {
    if (c.size() != 5) return sw(0x67, 0x00);
    const std::size_t block = std::size_t{c[2]} << 8 | c[3];
    if (block >= blocks_.size()) return sw(0x6A, 0x82);
    const std::size_t le = c[4] == 0 ? 16 : c[4];
    if (le > 16) return sw(0x67, 0x00);
    const std::size_t sector = sectorOf(block);
    if (!authenticated_ || authenticated_->sector != sector) return sw(0x69, 0x82);
    const bool keyB = authenticated_->keyB;
    const Block& t = blocks_[trailerOf(sector)];
    Block out = blocks_[block];
    if (block == trailerOf(sector)) {
        std::fill_n(out.begin(), 6, 0x00);  // key A never reads
        if (keyB || !keyBReadable(condition(t, 3))) std::fill_n(out.begin() + 10, 6, 0x00);
    } else {
        const std::size_t inSector = block - (trailerOf(sector) + 1 - (sector < 32 ? 4 : 16));
        // Sectors of 16 blocks: each access group covers five data blocks.
        const unsigned group = static_cast<unsigned>(sector < 32 ? inSector : inSector / 5);
        if (!dataReadable(condition(t, group), keyB)) return sw(0x63, 0x00);
    }
    Bytes r(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(le));
    r.push_back(0x90);
    r.push_back(0x00);
    return r;
}

Bytes ClassicCard::write(std::span<const std::uint8_t> c, bool& wrote) {
    if (c.size() < 5 || c[4] != 16 || c.size() != 5 + std::size_t{c[4]}) return sw(0x67, 0x00);
    const std::size_t block = std::size_t{c[2]} << 8 | c[3];
    if (block >= blocks_.size()) return sw(0x6A, 0x82);
    const std::size_t sector = sectorOf(block);
    if (!authenticated_ || authenticated_->sector != sector) return sw(0x69, 0x82);
    if (block == 0) return sw(0x63, 0x00);  // the manufacturer block
    const bool keyB = authenticated_->keyB;
    const Block& t = blocks_[trailerOf(sector)];
    if (block == trailerOf(sector)) {
        if (!trailerWritable(condition(t, 3), keyB)) return sw(0x63, 0x00);
    } else {
        const std::size_t inSector = block - (trailerOf(sector) + 1 - (sector < 32 ? 4 : 16));
        const unsigned group = static_cast<unsigned>(sector < 32 ? inSector : inSector / 5);
        if (!dataWritable(condition(t, group), keyB)) return sw(0x63, 0x00);
    }
    std::copy_n(c.begin() + 5, 16, blocks_[block].begin());
    wrote = true;
    return sw(0x90, 0x00);
}

Bytes ClassicCard::memory() const {
    Bytes out;
    for (const Block& b : blocks_) out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes ClassicCard::dataArea() const {
    std::vector<std::size_t> sectors;
    auto collect = [&](std::size_t firstBlock, std::size_t blocks, std::size_t firstSector) {
        for (std::size_t at = 2; at + 1 < blocks * 16; at += 2) {
            const Block& b1 = blocks_[firstBlock + at / 16];
            const Block& b2 = blocks_[firstBlock + (at + 1) / 16];
            if (b1[at % 16] == 0x03 && b2[(at + 1) % 16] == 0xE1) sectors.push_back(firstSector + (at - 2) / 2);
        }
    };
    collect(1, 2, 1);
    if (sectors_ > 16 && (blocks_[3][9] & 0x03) == 2) collect(64, 3, 17);
    Bytes out;
    for (std::size_t s : sectors) {
        if (s >= sectors_) continue;
        const std::size_t count = s < 32 ? 4 : 16;
        for (std::size_t b = trailerOf(s) + 1 - count; b < trailerOf(s); ++b) {
            out.insert(out.end(), blocks_[b].begin(), blocks_[b].end());
        }
    }
    return out;
}

}  // namespace vtag
