// The memory layouts of the tag types the virtual tag plays, and the reader
// behaviours it can play in front of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vtag {

using Page = std::array<std::uint8_t, 4>;

// The tag kinds the virtual tag plays (layout.cpp holds their table: add a
// kind there and here). Type4 and Iso14443Part4 are ISO 14443-4 cards
// (type4.hpp), with and without the NDEF application; Classic1k and Classic4k
// MIFARE Classic cards with blocks of their own (classic.hpp). The page memory
// of both is not used.
enum class TagType { Ntag213, Ntag215, Ntag216, Ultralight, UltralightC, Type4, Iso14443Part4, Classic1k, Classic4k };
bool isIso14443Part4(TagType type);
inline bool isClassic(TagType type) { return type == TagType::Classic1k || type == TagType::Classic4k; }

// The write protection of a Type 2 kind (locks.hpp plays it). Lock bits are
// numbered across their bytes from the first byte's least significant bit:
// byte k, bit b is bit 8k + b.
struct LockBit {
    unsigned bit;
    std::size_t first;  // set, pages first..last are read-only
    std::size_t last;
};
// A block-locking bit: set, the lock bits in `frozen` (a mask of bit
// numbers) can no longer be set.
struct BlockBit {
    unsigned bit;
    std::uint32_t frozen;
};
// `count` lock bytes from byte `offset` of `page` on. A WRITE to the page ORs
// its bytes into them (the chip's other bytes in that page are not written);
// bits that are neither lock, block-locking nor `kept` bits are reserved and
// stay 0.
struct LockBytes {
    std::size_t page = 0;
    std::size_t offset = 0;
    std::size_t count = 0;  // 0: the kind has no such bytes
    std::vector<LockBit> locks;
    std::vector<BlockBit> blocks;
    std::uint32_t kept = 0;       // bits the chip keeps (one-time) whose effect is not played
    bool nextActivation = false;  // they take effect at the next activation, not at once
};
struct Locks {
    LockBytes staticBytes;   // page 2, bytes 2 and 3
    LockBytes dynamicBytes;  // after the user memory, where the chip has them
    // NTAG21x: the page of CFG1, whose ACCESS byte's bit 6 (CFGLCK) makes
    // CFG0 and CFG1 read-only from the next power cycle on; 0: none.
    std::size_t accessPage = 0;
};

struct Layout {
    std::size_t pages;        // total pages
    std::size_t firstConfig;  // first configuration page (after user data)
    Page cc;                  // capability container, page 3, once formatted
    // Whether the chip leaves the factory formatted as an NFC Forum Type 2
    // tag (the container in page 3, an empty message in the data area), or
    // with page 3 and the data area 00 (Config::nfcFormat formats it).
    bool factoryFormatted;
    // Pages READ may start at and rolls over within (the chip's READ
    // answers pages 0 .. readable - 1; a start beyond NAKs).
    std::size_t readable;
    // The card name a reader puts in the storage card's ATR (bytes 13, 14).
    std::array<std::uint8_t, 2> cardName;
    // The Lock Control TLV naming the chip's dynamic lock bytes, for
    // Config::lockControl; empty for a chip without them.
    std::vector<std::uint8_t> lockControl;
    // The pages from firstConfig on, as the chip leaves the factory.
    std::vector<Page> config;
    Locks locks;
};
Layout layoutOf(TagType type);
// "ntag213", "ntag215", "ntag216", "ultralight", "ultralight-c", "type4",
// "iso14443-4", "classic-1k", "classic-4k"
std::optional<TagType> parseTagType(std::string_view name);
std::string_view tagTypeName(TagType type);
// Every kind's name, in the table's order, for --help and errors.
std::string tagTypeNames();

// How the reader in front of the tag answers READ BINARY (FF B0 00 p Le).
// Each is a reader family's documented behaviour:
enum class ReaderBehaviour {
    // Le bytes from page p on (up to 16: four pages), as the ACS ACR122U API
    // gives it: "Read 16 bytes starting from the binary Page 04h (MIFARE
    // Ultralight) (Pages 4, 5, 6 and 7 will be read)".
    Standard,
    // One page whatever Le says: the Identiv uTrust 3700 F / 3720 F / 4701 F /
    // 4711 F reference manuals state that READ BINARY "will always return the
    // entire block content", a block being one 4-byte page on Ultralight-family
    // tags.
    OnePagePerRead,
    // Le 04 only, anything else 67 00 (wrong length): readers whose guides give
    // 04 as the Ultralight read size (the ACS ACR1283L reference manual: the
    // number of bytes to read is a "Multiply of 4 bytes for Mifare
    // Ultralight"; the ACR122T API's example reads "4 bytes from the binary
    // Page 04h (Mifare Ultralight)" with Le 04), played at their strictest.
    PageLengthOnly,
};
// "standard", "one-page", "le-04"
std::optional<ReaderBehaviour> parseReaderBehaviour(std::string_view name);
std::string_view readerBehaviourName(ReaderBehaviour behaviour);

}  // namespace vtag
