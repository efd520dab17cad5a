#include "nfc/classic/classic_tag.hpp"

#include "nfc/ndef/tlv_walk.hpp"
#include "nfc/texts.hpp"

#include <algorithm>

namespace nfc {
namespace {

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// The NDEF message TLV around `message`: type, length, value.
Bytes messageTlv(std::span<const std::uint8_t> message) {
    Bytes tlv;
    tlv.reserve(5 + message.size());  // T, L (up to three bytes), V, and the terminator
    tlv.push_back(kMessageTlv);
    if (message.size() < kLongLength) {
        tlv.push_back(static_cast<std::uint8_t>(message.size()));  // length, one byte
    } else {
        tlv.push_back(kLongLength);  // three-byte length: FF, then high and low byte
        tlv.push_back(static_cast<std::uint8_t>(message.size() >> 8));
        tlv.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    }
    tlv.insert(tlv.end(), message.begin(), message.end());
    return tlv;
}

// The TLV cut into blocks; the last one filled with 00.
std::vector<Block> splitBlocks(const Bytes& tlv) {
    std::vector<Block> blocks((tlv.size() + kBlockBytes - 1) / kBlockBytes, Block{});
    for (std::size_t i = 0; i < tlv.size(); ++i) blocks[i / kBlockBytes][i % kBlockBytes] = tlv[i];
    return blocks;
}

// The first block with the TLV length of an empty message, in the form the
// real length takes: 00, or FF 00 00.
Block emptyMessageBlock(const Block& first) {
    Block block = first;
    block[1] = first[1] == kLongLength ? kLongLength : 0x00;
    if (first[1] == kLongLength) {
        block[2] = 0x00;
        block[3] = 0x00;
    }
    return block;
}

Block blockOf(const Bytes& data) {
    Block block{};
    std::copy_n(data.begin(), std::min(data.size(), kBlockBytes), block.begin());
    return block;
}

std::string writeText(std::size_t block, std::span<const std::uint8_t> answer) {
    return texts::blockWriteRefused(block, answer);
}
std::string readText(std::size_t block, std::span<const std::uint8_t> answer) {
    return texts::blockReadRefused(block, answer);
}

}  // namespace

RefusalText ClassicTag::refusal() const { return access_ == TagAccess::Write ? writeText : readText; }

std::optional<Error> ClassicTag::open(TagAccess access) {
    access_ = access;
    AreaSearch found = findNdefArea(sectors_, kind_, refusal());
    if (found.error) return std::move(found.error);
    area_ = std::move(found.area);
    card_.print(texts::dataAreaLine(capacity()));
    return std::nullopt;
}

// Authenticates the sector of `block` with the NFC Forum's key; the refused
// command's answer is worded at the sector's first block.
std::optional<Error> ClassicTag::enterNdefSector(std::uint8_t block) {
    const std::uint8_t sector = sectorOf(block);
    CardAnswer auth = sectors_.enter(sector, kNfcKey);
    if (auth.failure) return std::move(auth.failure);
    if (auth.refusal) return tagRefused(refusal()(firstBlockOf(sector), *auth.refusal));
    return std::nullopt;
}

// Enters the NDEF sector of `block` and reads its trailer into `trailer`; the
// General Purpose Byte must give major version 1 of the mapping (NXP AN1304 /
// AN1305), whose layout is the one read and written here.
std::optional<Error> ClassicTag::readNdefTrailer(std::uint8_t block, Block& trailer) {
    if (auto error = enterNdefSector(block)) return error;
    const std::uint8_t at = trailerOf(sectorOf(block));
    CardAnswer read = sectors_.read(at);
    if (read.failure) return std::move(read.failure);
    if (read.refusal) return tagRefused(refusal()(at, *read.refusal));
    trailer = blockOf(read.data);
    const MappingVersion version = mappingVersion(trailer);
    if (version.major != 1) return tagRefused(texts::unsupportedMappingVersion(version.major, version.minor));
    return std::nullopt;
}

std::optional<Error> ClassicTag::readOn(Bytes& have) {
    const std::size_t index = have.size() / kBlockBytes;
    const std::uint8_t block = area_->blocks[index];
    if (index == 0 || sectorOf(area_->blocks[index - 1]) != sectorOf(block)) {
        Block trailer;
        if (auto error = readNdefTrailer(block, trailer)) return error;
        if (!readableByGpb(trailer)) return tagRefused(texts::blockNotReadable(firstBlockOf(sectorOf(block))));
        if (!writableWithKeyA(trailer)) writeDenied_ = true;
    }
    if (auto error = enterNdefSector(block)) return error;
    CardAnswer read = sectors_.read(block);
    if (read.failure) return std::move(read.failure);
    if (read.refusal) return tagRefused(texts::blockReadRefused(block, *read.refusal));
    have.insert(have.end(), read.data.begin(), read.data.end());
    return std::nullopt;
}

MessageRead ClassicTag::readMessage() {
    // The TLVs are walked as on a Type 2 tag, but 01 and 02 set no bytes
    // apart here.
    return readTlvMessage(capacity(), ControlTlvs::PassedOver, [this](Bytes& have) { return readOn(have); });
}

Placement ClassicTag::place(std::span<const std::uint8_t> message) {
    Bytes tlv = messageTlv(message);
    Placement placed{tlv.size(), capacity(), std::nullopt};
    if (tlv.size() > capacity()) return placed;
    // The terminator TLV only where a byte is left for it: the Terminator TLV
    // is optional (NXP AN1304's TLV blocks, as in the Type 2 Tag mapping), and
    // a reader stops at the end of the NDEF sectors as at one. A message that
    // fills them exactly fits.
    if (tlv.size() < capacity()) tlv.push_back(kTerminatorTlv);
    images_ = splitBlocks(tlv);
    emptyFirst_ = emptyMessageBlock(images_[0]);
    return placed;
}

Claim ClassicTag::claim() {
    const std::span<const std::uint8_t> reached = blocks();
    for (std::size_t i = 0; i < reached.size(); ++i) {
        if (i > 0 && sectorOf(reached[i]) == sectorOf(reached[i - 1])) continue;
        Block trailer;
        if (auto error = readNdefTrailer(reached[i], trailer)) return {false, std::move(error)};
        if (!readableByGpb(trailer) || !writableWithKeyA(trailer)) return {false, std::nullopt};
    }
    return {};
}

std::optional<Error> ClassicTag::writeBlock(std::uint8_t block, const Block& data) {
    if (auto error = enterNdefSector(block)) return error;
    CardAnswer done = sectors_.write(block, data);
    if (done.failure) return std::move(done.failure);
    if (done.refusal) return tagRefused(texts::blockWriteRefused(block, *done.refusal));
    return std::nullopt;
}

// Reads `blocks` back and compares them with `images`.
ReadBack ClassicTag::readBack(std::span<const std::uint8_t> blocks, std::span<const Block> images) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (auto error = enterNdefSector(blocks[i])) return {std::move(error)};
        CardAnswer read = sectors_.read(blocks[i]);
        if (read.failure) return {std::move(read.failure)};
        if (read.refusal) return {tagRefused(texts::blockWriteRefused(blocks[i], *read.refusal))};
        if (blockOf(read.data) != images[i]) return {tagRefused(texts::blockReadsBack(blocks[i], read.data)), true};
    }
    return {};
}

std::optional<Error> ClassicTag::writeEmptyLength() { return writeBlock(blocks()[0], emptyFirst_); }

std::optional<Error> ClassicTag::writeBody() {
    for (std::size_t i = 1; i < images_.size(); ++i) {
        if (auto error = writeBlock(blocks()[i], images_[i])) return error;
    }
    return std::nullopt;
}

ReadBack ClassicTag::readBackBody() { return readBack(blocks().subspan(1), std::span(images_).subspan(1)); }

std::optional<Error> ClassicTag::writeLength() { return writeBlock(blocks()[0], images_[0]); }

ReadBack ClassicTag::readBackLength() { return readBack(blocks().first(1), std::span(images_).first(1)); }

void ClassicTag::restoreEmptyLength() { writeBlock(blocks()[0], emptyFirst_); }

std::optional<Error> ClassicTag::makeReadOnly() { return tagRefused(std::string(texts::kCannotBeReadOnly)); }

}  // namespace nfc
