#include "nfc/classic/classic_tag.hpp"

#include "nfc/bytes_text.hpp"
#include "nfc/classic/classic_sectors.hpp"
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef/ndef_parse.hpp"
#include "nfc/texts.hpp"
#include "nfc/ndef/tlv_walk.hpp"

#include <algorithm>

namespace nfc {
namespace {

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// The NDEF message TLV around `message`: type, length, value.
Bytes messageTlv(const Bytes& message) {
    Bytes tlv{0x03};  // TLV: NDEF message
    if (message.size() < 0xFF) {
        tlv.push_back(static_cast<std::uint8_t>(message.size()));  // length, one byte
    } else {
        tlv.push_back(0xFF);  // three-byte length: FF, then high and low byte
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
    block[1] = first[1] == 0xFF ? 0xFF : 0x00;
    if (first[1] == 0xFF) {
        block[2] = 0x00;
        block[3] = 0x00;
    }
    return block;
}

std::string writeText(std::size_t block, std::span<const std::uint8_t> answer) {
    return texts::blockWriteRefused(block, answer);
}
std::string readText(std::size_t block, std::span<const std::uint8_t> answer) {
    return texts::blockReadRefused(block, answer);
}

// Authenticates the sector of `block` with the NFC Forum's key; the
// refused command's answer is worded by `refused` at the sector's first block.
std::optional<Error> enterNdefSector(SectorAccess& sectors, std::uint8_t block, RefusalText refused) {
    const std::uint8_t sector = sectorOf(block);
    Authentication auth = sectors.enter(sector, kNfcKey);
    if (auth.failure) return std::move(auth.failure);
    if (auth.refusal) return tagRefused(refused(firstBlockOf(sector), *auth.refusal));
    return std::nullopt;
}

// Enters the NDEF sector of `block` and reads its trailer into `trailer`; the
// General Purpose Byte must give major version 1 of the mapping (NXP AN1304 /
// AN1305), whose layout is the one read and written here. A refused trailer
// read is worded by `refused`.
std::optional<Error> readNdefTrailer(SectorAccess& sectors, std::uint8_t block, RefusalText refused, Block& trailer) {
    if (auto error = enterNdefSector(sectors, block, refused)) return error;
    const std::uint8_t at = trailerOf(sectorOf(block));
    BlockAccess read = sectors.read(at);
    if (read.failure) return std::move(read.failure);
    if (read.refusal) return tagRefused(refused(at, *read.refusal));
    const MappingVersion version = mappingVersion(read.data);
    if (version.major != 1) return tagRefused(texts::unsupportedMappingVersion(version.major, version.minor));
    trailer = read.data;
    return std::nullopt;
}

std::optional<Error> writeBlock(SectorAccess& sectors, std::uint8_t block, const Block& data) {
    if (auto error = enterNdefSector(sectors, block, writeText)) return error;
    BlockAccess done = sectors.write(block, data);
    if (done.failure) return std::move(done.failure);
    if (done.refusal) return tagRefused(texts::blockWriteRefused(block, *done.refusal));
    return std::nullopt;
}

struct ReadBack {
    std::optional<Error> error;
    bool differs = false;  // a block holds other bytes than were written
};

// Reads `blocks` back and compares them with `images`.
ReadBack readBack(SectorAccess& sectors, std::span<const std::uint8_t> blocks, std::span<const Block> images) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (auto error = enterNdefSector(sectors, blocks[i], writeText)) return {std::move(error)};
        BlockAccess read = sectors.read(blocks[i]);
        if (read.failure) return {std::move(read.failure)};
        if (read.refusal) return {tagRefused(texts::blockWriteRefused(blocks[i], *read.refusal))};
        if (read.data != images[i]) return {tagRefused(texts::blockReadsBack(blocks[i], read.data)), true};
    }
    return {};
}

}  // namespace

Result writeClassic(CardLink& card, std::string_view data, const CardKind& kind) {
    SectorAccess sectors(card);
    AreaSearch found = findNdefArea(sectors, kind, writeText);
    if (found.error) return {"", std::move(found.error)};
    const NdefArea& area = *found.area;
    card.print(texts::dataAreaLine(area.bytes()));

    Bytes tlv = messageTlv(uriMessage(data));
    if (tlv.size() > area.bytes()) return {"", tagRefused(texts::dataTooLongForTag(tlv.size(), area.bytes()))};
    // The terminator TLV only where a byte is left for it: the Terminator TLV
    // is optional (NXP AN1304's TLV blocks, as in the Type 2 Tag mapping), and
    // a reader stops at the end of the NDEF sectors as at one. A message that
    // fills them exactly fits.
    if (tlv.size() < area.bytes()) tlv.push_back(kTerminatorTlv);
    const std::vector<Block> images = splitBlocks(tlv);
    const std::span<const std::uint8_t> blocks(area.blocks.data(), images.size());

    // Every sector the message reaches must be of the mapping's version 1 and
    // let key A write, before the first block is written: a card that cannot
    // take the whole message is refused untouched. A sector whose GPB denies
    // read access is no place for a message either: nothing could read it.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0 && sectorOf(blocks[i]) == sectorOf(blocks[i - 1])) continue;
        Block trailer;
        if (auto error = readNdefTrailer(sectors, blocks[i], writeText, trailer)) return {"", std::move(error)};
        if (!readableByGpb(trailer) || !writableWithKeyA(trailer)) {
            return {"", tagRefused(std::string(texts::kReadOnly))};
        }
    }

    // The first block goes first with the TLV length of an empty message and
    // last with the real one: a card lifted in between reads as an empty
    // message, never as the new length over old or missing bytes.
    const Block emptyFirst = emptyMessageBlock(images[0]);
    if (auto error = writeBlock(sectors, blocks[0], emptyFirst)) return {"", std::move(error)};
    for (std::size_t i = 1; i < images.size(); ++i) {
        if (auto error = writeBlock(sectors, blocks[i], images[i])) return {"", std::move(error)};
    }
    const std::span<const Block> all(images);
    if (ReadBack check = readBack(sectors, blocks.subspan(1), all.subspan(1)); check.error) {
        return {"", std::move(check.error)};
    }
    if (auto error = writeBlock(sectors, blocks[0], images[0])) return {"", std::move(error)};
    if (ReadBack check = readBack(sectors, blocks.first(1), all.first(1)); check.error) {
        // A first block that does not hold the real length may announce a
        // broken message: back to the empty one, whatever that write answers.
        if (check.differs) writeBlock(sectors, blocks[0], emptyFirst);
        return {"", std::move(check.error)};
    }

    card.closeWrite();
    return {"", std::nullopt};
}

TagRead readClassic(CardLink& card, const CardKind& kind) {
    auto failed = [](Error error) { return TagRead{RecordKind::Uri, {"", std::move(error)}}; };
    SectorAccess sectors(card);
    AreaSearch found = findNdefArea(sectors, kind, readText);
    if (found.error) return failed(std::move(*found.error));
    const NdefArea& area = *found.area;
    card.print(texts::dataAreaLine(area.bytes()));

    // Blocks are read only as far as the scan asks for; each sector's trailer
    // before its first block, for the GPB's version and read access. The TLVs
    // are walked as on a Type 2 tag, but 01 and 02 set no bytes apart here.
    Bytes data;
    for (;;) {
        AreaScan scan = scanDataArea(data, area.bytes(), ControlTlvs::PassedOver);
        if (scan.need == 0) return std::move(scan.read);
        while (data.size() < scan.need) {
            const std::size_t index = data.size() / kBlockBytes;
            const std::uint8_t block = area.blocks[index];
            if (index == 0 || sectorOf(area.blocks[index - 1]) != sectorOf(block)) {
                Block trailer;
                if (auto error = readNdefTrailer(sectors, block, readText, trailer)) return failed(std::move(*error));
                if (!readableByGpb(trailer)) {
                    return failed(tagRefused(texts::blockNotReadable(firstBlockOf(sectorOf(block)))));
                }
            }
            if (auto error = enterNdefSector(sectors, block, readText)) return failed(std::move(*error));
            BlockAccess read = sectors.read(block);
            if (read.failure) return failed(std::move(*read.failure));
            if (read.refusal) return failed(tagRefused(texts::blockReadRefused(block, *read.refusal)));
            data.insert(data.end(), read.data.begin(), read.data.end());
        }
    }
}

}  // namespace nfc
