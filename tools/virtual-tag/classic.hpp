// A MIFARE Classic 1K or 4K card behind a PC/SC reader: its blocks, the
// reader's key slots (LOAD KEYS, FF 82) and the sector authentication the
// reader runs with them (GENERAL AUTHENTICATE, FF 86), block reads and
// writes (FF B0 / FF D6) under the card's access conditions. No Crypto1: the
// reader does the authentication, so the card only compares the key.
//
// Memory (NXP MF1S50yy / MF1S70yy datasheets): sectors 0 to 31 of four
// 16-byte blocks, sectors 32 to 39 (4K) of sixteen; the last block of each
// sector is its trailer: key A (bytes 0-5), the access bits (6-8), the
// General Purpose Byte (9), key B (10-15). Block 0 holds the UID and the
// manufacturer's data and is never written.
//
// Not thread-safe on its own: vtag::Tag calls it under its lock.
#pragma once

#include "virtual-tag/hex.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vtag {

using Block = std::array<std::uint8_t, 16>;

// What the card holds when the tag starts or its memory is reset.
enum class ClassicFormat {
    // NFC Forum format (NXP AN1304 / AN1305, AN10787): MAD1 in sector 0 (and
    // MAD2 in sector 16 on 4K) under key A A0 A1 A2 A3 A4 A5, every other
    // sector an NDEF sector (03 E1) under key A D3 F7 D3 F7 D3 F7, access
    // bits 7F 07 88 (key A reads and writes the data blocks) and GPB 40
    // (mapping 1.0, read and write access granted); an empty NDEF message
    // 03 00 FE in the first NDEF block.
    Nfc,
    // As Nfc, but read-only as AN1305 describes it: access bits 07 8F 0F
    // (data blocks read with key A or B, written never) and GPB 43 (write
    // access 11b) in the NDEF sectors, 07 8F 0F in the directory sectors.
    ReadOnly,
    // As delivered: every trailer FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF
    // FF (transport keys, access bits 000 for data), no directory.
    Blank,
};
// "nfc", "read-only", "blank"
std::optional<ClassicFormat> parseClassicFormat(std::string_view name);
std::string_view classicFormatName(ClassicFormat format);

// How the reader in front of the card numbers its key slots, each as a reader
// family's manual documents it. LOAD KEYS into a slot the family does not
// have answers 63 00 ("The operation failed", ACS); so does an
// authentication whose key number names no loaded slot.
enum class KeySlots {
    // ACS ACR122U / ACR1252U: P1 00 (volatile memory), key numbers 00h and 01h
    // ("Key Location. The keys will disappear once the reader is disconnected
    // from the PC"); GENERAL AUTHENTICATE names the slot in its key number.
    Acr122u,
    // Identiv uTrust 3720 F / 4701 F: LOAD KEYS into the volatile memory with
    // the key type as key number (FF 82 00 60 06 <key> for key A, 61 for key
    // B); GENERAL AUTHENTICATE with key type 60 / 61 and key number 01 ("shall
    // be set to 0x01").
    Utrust,
    // ACS ACR128 / ACR1281U (ACR128 API v1.7 section 7.1, ACR1281U reference
    // manual, Load Authentication Keys): key number 20h is the one volatile
    // slot ("Session Key"), 00h to 1Fh are non-volatile, whether P1 (the key
    // structure) is 00h or 20h. A load into the non-volatile memory is
    // accepted, as the reader does, and counted (nonVolatileLoads()): the
    // service must never make one.
    Acr1281u,
};
// "acr122u", "utrust", "acr1281u"
std::optional<KeySlots> parseKeySlots(std::string_view name);
std::string_view keySlotsName(KeySlots slots);

class ClassicCard {
public:
    // `sectors`: 16 (1K) or 40 (4K).
    ClassicCard(std::size_t sectors, ClassicFormat format, KeySlots slots, Bytes uid);

    // Answers FF 82, FF 86, FF B0 and FF D6; nullopt for any other command
    // (the tag answers those as for every card). `wrote` is set when a block
    // was written.
    //
    //   FF 82 00 n 06 <key>        LOAD KEYS        90 00; 63 00 for a slot the
    //                                               reader family lacks; 67 00
    //                                               for a key of other than 6 bytes
    //   FF 86 00 00 05 01 00 b t n GENERAL AUTH.    90 00 when the slot's key is
    //                                               the sector's key A (t 60) or
    //                                               B (t 61); else 63 00, and the
    //                                               card is unauthenticated
    //   FF B0 00 b Le              READ BINARY      the block (Le 00 or 10; fewer
    //                                               bytes for a smaller Le) + 90 00;
    //                                               keys read as 00 in a trailer
    //   FF D6 00 b 10 <16 bytes>   UPDATE BINARY    90 00
    //
    // Reads and writes outside the authenticated sector, or with no
    // authentication (none yet, or the last one failed: the chip then stops
    // answering until the next authentication), answer 69 82; those the
    // access conditions deny, and writes of block 0, 63 00; a block write of
    // other than 16 bytes 67 00; a block beyond the card 6A 82.
    std::optional<Bytes> handle(std::span<const std::uint8_t> command, bool& wrote);

    // The card was reset or powered off: no sector is authenticated.
    void endSession() { authenticated_.reset(); }
    // Back to the format the card started with.
    void format();

    std::size_t blockCount() const { return blocks_.size(); }
    Block block(std::size_t index) const { return blocks_.at(index); }
    void setBlock(std::size_t index, const Block& value) { blocks_.at(index) = value; }
    Bytes memory() const;  // every block, in order
    // The NDEF sectors' data blocks, in order, as the directories in blocks 1
    // and 2 (and 64 to 66 on 4K) name them (their CRC is not checked).
    Bytes dataArea() const;
    // How many LOAD KEYS went to non-volatile memory (Acr1281u).
    std::size_t nonVolatileLoads() const { return nonVolatileLoads_; }

private:
    Bytes loadKeys(std::span<const std::uint8_t> c);
    Bytes authenticate(std::span<const std::uint8_t> c);
    Bytes read(std::span<const std::uint8_t> c);
    Bytes write(std::span<const std::uint8_t> c, bool& wrote);
    std::size_t sectorOf(std::size_t block) const;
    std::size_t trailerOf(std::size_t sector) const;

    struct Authenticated {
        std::size_t sector;
        bool keyB;
    };

    std::size_t sectors_;
    ClassicFormat format_;
    KeySlots slots_;
    Bytes uid_;
    std::vector<Block> blocks_;
    std::map<std::uint8_t, std::array<std::uint8_t, 6>> keys_;  // the reader's slots
    std::optional<Authenticated> authenticated_;
    std::size_t nonVolatileLoads_ = 0;
};

}  // namespace vtag
