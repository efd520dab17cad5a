#include "virtual-tag/type4.hpp"

#include <algorithm>

namespace vtag {
namespace {

const Bytes kNdefApplication{0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
// Version 1.0's name of the application (Type 4 Tag Operation 2.0, 5.5).
const Bytes kNdefApplicationV1{0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
constexpr std::uint16_t kContainerFile = 0xE103;

Bytes sw(std::uint8_t sw1, std::uint8_t sw2) { return {sw1, sw2}; }
std::uint8_t high(std::size_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t low(std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

Bytes iso14443Part4Atr(std::span<const std::uint8_t> historical) {
    Bytes atr;
    atr.reserve(historical.size() + 5);
    for (std::uint8_t byte : {std::uint8_t{0x3B}, static_cast<std::uint8_t>(0x80 | historical.size()),
                              std::uint8_t{0x80}, std::uint8_t{0x01}}) {
        atr.push_back(byte);
    }
    for (std::uint8_t byte : historical) atr.push_back(byte);
    std::uint8_t tck = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

void Type4Card::reset() {
    const Type4Settings& s = settings_;
    if (s.version >> 4 == 3) {
        // Version 3.0: CCLEN 0011, the Extended NDEF File Control TLV 06 08
        // with a four-byte maximum size.
        container_ = {0x00,       0x11,         s.version,   high(s.mle),  low(s.mle),   high(s.mlc),
                      low(s.mlc), 0x06,         0x08,        high(s.file), low(s.file),  0x00,
                      0x00,       high(s.size), low(s.size), s.readAccess, s.writeAccess};
    } else {
        // CCLEN 000F, version, MLe, MLc, the NDEF File Control TLV 04 06: file
        // identifier, maximum size, read access, write access.
        container_ = {0x00, 0x0F,         s.version,   high(s.mle),  low(s.mle),  high(s.mlc),  low(s.mlc),   0x04,
                      0x06, high(s.file), low(s.file), high(s.size), low(s.size), s.readAccess, s.writeAccess};
    }
    ndef_.assign(s.size, 0x00);
    deselect();
}

void Type4Card::deselect() {
    applicationSelected_ = false;
    selected_ = Selected::None;
}

void Type4Card::setNdefFile(Bytes bytes) {
    bytes.resize(settings_.size, 0x00);
    ndef_ = std::move(bytes);
}

Bytes Type4Card::messageAsDataArea() const {
    if (ndef_.size() < 2) return {};
    const std::size_t length = std::size_t{ndef_[0]} << 8 | ndef_[1];
    if (2 + length > ndef_.size()) return {};
    Bytes area{0x03, 0xFF, ndef_[0], ndef_[1]};
    area.insert(area.end(), ndef_.begin() + 2, ndef_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    area.push_back(0xFE);
    return area;
}

Bytes Type4Card::handle(std::span<const std::uint8_t> c) {
    if (c.size() < 4) return sw(0x67, 0x00);
    if (c[0] != 0x00) return sw(0x6E, 0x00);
    const std::uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    // Lc and the data of a command that has them; Le of one that has none.
    const std::size_t lc = c.size() > 5 ? c[4] : 0;
    const std::span<const std::uint8_t> data = c.size() > 5 ? c.subspan(5) : std::span<const std::uint8_t>{};
    const bool version1 = settings_.version >> 4 == 1;
    switch (ins) {
        case 0xA4: {  // SELECT
            if (c.size() < 5 || data.size() < lc) return sw(0x67, 0x00);
            const std::span<const std::uint8_t> name = data.first(lc);
            if (p1 == 0x04) {  // by DF name
                // Trailing Le (00) or none: data.first(lc) leaves it out.
                const Bytes& ours = version1 ? kNdefApplicationV1 : kNdefApplication;
                if (!settings_.ndefApplication || !std::equal(name.begin(), name.end(), ours.begin(), ours.end())) {
                    deselect();
                    return sw(0x6A, 0x82);
                }
                applicationSelected_ = true;
                selected_ = Selected::None;
                return sw(0x90, 0x00);
            }
            // Version 1.0 knows P2 00 only; 2.0's P2 0C gets 6A 86 (type4.hpp).
            const bool p2Known = p2 == 0x00 || (p2 == 0x0C && !version1);
            if (p1 != 0x00 || !p2Known) return sw(0x6A, 0x86);
            if (lc != 2) return sw(0x67, 0x00);
            const std::uint16_t id = static_cast<std::uint16_t>(name[0] << 8 | name[1]);
            if (!applicationSelected_ || (id != kContainerFile && id != settings_.file)) return sw(0x6A, 0x82);
            selected_ = id == kContainerFile ? Selected::Container : Selected::Ndef;
            return sw(0x90, 0x00);
        }
        case 0xB0: {  // READ BINARY
            if (c.size() != 5) return sw(0x67, 0x00);
            if (p1 & 0x80) return sw(0x6A, 0x86);  // a short file identifier: not supported
            return read(std::size_t{p1} << 8 | p2, c[4]);
        }
        case 0xD6: {  // UPDATE BINARY
            if (c.size() < 6 || data.size() != lc) return sw(0x67, 0x00);
            if (p1 & 0x80) return sw(0x6A, 0x86);
            return update(std::size_t{p1} << 8 | p2, data);
        }
        default: return sw(0x6D, 0x00);
    }
}

Bytes Type4Card::read(std::size_t offset, std::size_t length) {
    if (selected_ == Selected::None) return sw(0x69, 0x86);
    const Bytes& file = selected_ == Selected::Container ? container_ : ndef_;
    if (selected_ == Selected::Ndef && readAccess() != 0x00) return sw(0x69, 0x82);
    if (length == 0 || length > settings_.mle) return sw(0x67, 0x00);
    if (offset >= file.size() || offset + length > file.size()) return sw(0x6A, 0x86);
    Bytes r(file.begin() + static_cast<std::ptrdiff_t>(offset),
            file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    r.push_back(0x90);
    r.push_back(0x00);
    return r;
}

Bytes Type4Card::update(std::size_t offset, std::span<const std::uint8_t> data) {
    if (selected_ == Selected::None) return sw(0x69, 0x86);
    const bool container = selected_ == Selected::Container;
    if (container ? !settings_.containerWritable : writeAccess() != 0x00) return sw(0x69, 0x82);
    if (data.empty() || data.size() > settings_.mlc) return sw(0x67, 0x00);
    Bytes& file = container ? container_ : ndef_;
    if (offset + data.size() > file.size()) return sw(0x6A, 0x86);
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return sw(0x90, 0x00);
}

}  // namespace vtag
