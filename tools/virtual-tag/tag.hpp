// Virtual NFC Forum Type 2 tag (NTAG213/215/216-like) answering the PC/SC
// storage-card commands (class FF) that a contactless reader driver passes
// to it; or, as the types type4 and iso14443-4, an ISO 14443-4 card with or
// without the Type 4 NDEF application (type4.hpp), which gets the ISO 7816-4
// commands.
//
// vtag::Tag is the card itself: memory and a log of the exchanges (tag.cpp),
// APDU handling (apdu.cpp), scripted misbehaviour for tests (scripts.cpp).
// Its layouts and reader behaviours are in layout.hpp, its own NDEF decoder in
// ndef_decode.hpp, hex helpers in hex.hpp. It knows nothing about transport; see
// vtag::VpcdLink (virtual-tag/vpcd_link.hpp) for the link to pcscd's vpcd
// reader driver. Every member function is thread-safe.
//
//   #include "virtual-tag/tag.hpp"   (link the CMake target virtual_tag)
#pragma once

#include "virtual-tag/classic.hpp"
#include "virtual-tag/hex.hpp"
#include "virtual-tag/layout.hpp"
#include "virtual-tag/ndef_decode.hpp"
#include "virtual-tag/type4.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtag {

struct Config {
    TagType type = TagType::Ntag213;
    Bytes uid = {0x04, 0xA2, 0x2B, 0x6A, 0x3C, 0x5D, 0x80};
    Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                 0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};
    // How the reader in front of the tag passes READ BINARY on (layout.hpp).
    ReaderBehaviour reader = ReaderBehaviour::Standard;
    // The data area starts with the kind's Lock Control TLV (layout.hpp), as
    // factory formats and some phone apps leave it; the kind must have one.
    bool lockControl = false;
    // An Ultralight or Ultralight C formatted as an NFC Forum Type 2 tag: the
    // kind's container in page 3 and the empty message, where the chip
    // leaves the factory with page 3 and its user memory 00 (layout.hpp).
    // lockControl formats it too.
    bool nfcFormat = false;
    // The container and NDEF file of the types type4 and iso14443-4. Their
    // ATR, while `atr` is left as above: the one a reader builds from the
    // ATS historical byte 80 of an NTAG 424 DNA or a DESFire EV1
    // (3B 81 80 01 80 80).
    Type4Settings type4{};
    // MIFARE Classic types (classic.hpp): what the card holds, and how the
    // reader numbers its key slots. A Classic type with the default ATR above
    // gets that ATR with its own card name (00 01 for 1K, 00 02 for 4K).
    ClassicFormat classicFormat = ClassicFormat::Nfc;
    KeySlots keySlots = KeySlots::Acr122u;
};

// The ATR a reader gives the kind: the default ATR with the kind's card name;
// for type4 and iso14443-4 an ISO 14443-4 card's (3B 81 80 01 80 80).
Bytes atrOf(TagType type);

struct Exchange {
    Bytes command;
    Bytes response;            // empty when the card was lifted instead of answering
    bool dropped = false;      // not answered: the card was lifted (liftAfter(0))
    bool liftedAfter = false;  // answered, then the card was lifted (liftAfter(n))
    std::chrono::steady_clock::time_point at;
};

// What the link must do with one command APDU.
struct Reply {
    std::optional<Bytes> response;  // nullopt: do not answer
    bool lift = false;              // drop the link (after sending the response, if any)
};

class Tag {
public:
    explicit Tag(Config config = {});

    Config config() const;
    Bytes uid() const;
    Bytes atr() const;

    // Handles one command APDU. Returns the response APDU, or nullopt when a
    // liftAfter(0) script says the card is lifted before answering (see
    // exchange() for the full answer, which the link uses).
    //
    //   FF CA 00 00 Le        GET DATA (UID)     UID + 90 00 (6C xx if Le short)
    //   FF B0 00 p Le         READ BINARY        16 bytes (pages p..p+3, rolling
    //                                            over past the last readable
    //                                            page, as READ does) + 90 00; Le 1..16
    //                                            gives the first Le bytes;
    //                                            6A 82 if p is beyond the readable
    //                                            pages (layout.hpp);
    //                                            as the reader behaviour says:
    //                                            page p alone, or 67 00 to any
    //                                            Le but 04
    //   FF D6 00 p 04 b0..b3  UPDATE BINARY      90 00; 63 00 for a page the tag
    //                                            does not have, for pages 0 and 1
    //                                            (UID, read-only), for a page a
    //                                            lock in effect makes read-only
    //                                            and for a page refused by
    //                                            refusePage(); the lock bytes and
    //                                            page 3 take the written bits by
    //                                            OR (locks.hpp)
    //   FF 00 52 xx xx        reader command     90 00
    //   FF B0/D6 with a wrong length             67 00
    //   anything else                            6A 81
    std::optional<Bytes> transmit(std::span<const std::uint8_t> command);
    Reply exchange(std::span<const std::uint8_t> command);

    // Power/reset events from the reader (logged nowhere; they mark the end
    // of a card session for change notification, see onChange()). The next
    // command finds the chip activated anew, as after activate().
    void sessionEnd();
    // Power-on from the reader: the chip is activated (REQA or WUPA), so the
    // locks written since the last activation that take effect only at the
    // next one do: the Ultralight C's lock bytes 2 and 3 and the NTAG21x's
    // CFGLCK (layout.cpp). Other locks take effect when written.
    void activate();

    // ---- memory ----
    std::size_t pageCount() const;
    Page page(std::size_t index) const;           // throws std::out_of_range
    void setPage(std::size_t index, Page value);  // no rules applied
    // Whether the chip NAKs a WRITE of this page (UPDATE BINARY answers
    // 63 00): pages 0 and 1, and the pages that the lock bits or CFGLCK in
    // effect make read-only; refusePage() aside. Always false for the kinds
    // without pages (Type 4, Classic). Throws std::out_of_range.
    bool pageLocked(std::size_t index) const;
    std::vector<std::size_t> lockedPages() const;  // every such page, in order
    std::vector<Page> pages() const;
    Bytes memory() const;    // all pages, 4 bytes each
    Bytes dataArea() const;  // pages 4 .. first config page
    // Decoded NDEF URI of the data area, e.g. "https://example.com/x".
    std::optional<std::string> ndefUri() const;
    std::optional<UriRecord> uriRecord() const;
    // Factory state: UID pages, CC of the type, empty NDEF TLV (03 00 FE) in
    // page 4 (after the Lock Control TLV with Config::lockControl), zeros,
    // configuration pages, no lock set; for a Type 4 card its files as
    // Config::type4 gives them (NLEN 00 00), for a Classic card its format.
    // Scripts and the log are kept.
    void resetMemory();

    // ---- Type 4 cards (types type4 and iso14443-4; empty for the others) ----
    // The NDEF file: NLEN (two bytes) and the message.
    Bytes ndefFile() const;
    void setNdefFile(Bytes bytes);  // cut or filled with 00 to the file's size
    Bytes type4Container() const;

    // ---- MIFARE Classic types ----
    // memory(), dataArea() and ndefUri() give the card's blocks and its NDEF
    // sectors' data blocks; pages do not exist.
    std::size_t blockCount() const;
    Block block(std::size_t index) const;           // throws std::out_of_range
    void setBlock(std::size_t index, Block value);  // no rules applied
    // LOAD KEYS the reader took into non-volatile memory (KeySlots::Acr1281u).
    std::size_t nonVolatileKeyLoads() const;

    // ---- scripted behaviour for tests ----
    // GET DATA answers exactly `response` (e.g. {90 00}, {6A 81},
    // {01 02 63 00}); nullopt restores the normal answer.
    void setGetDataResponse(std::optional<Bytes> response);
    // Page 3 (e.g. {0,0,0,0} for a missing CC, or a first byte other than E1).
    void setCapabilityContainer(Page cc);
    // UPDATE BINARY of this page answers 63 00 and writes nothing.
    void refusePage(std::size_t index);
    // The card is lifted off the reader right after it has answered `n` more
    // APDUs: the link is reset and stays down until VpcdLink::present().
    // The next command then fails at the PC/SC level (SCardTransmit returns
    // an error): the card was lifted mid-exchange. Power/ATR messages do not
    // count. Unless the driver sent that command before the reset reached
    // it: then it gets the empty answer of liftAfter(0) (see the README).
    // liftAfter(0): the next APDU is received but never answered; the link is
    // reset instead. Beware: the vpcd driver (0.8) then reports success with
    // an EMPTY response to SCardTransmit rather than an error.
    void liftAfter(std::size_t n);
    // Any command: return a response to override the normal handling, or
    // nullopt to let the tag handle it. Runs after the liftAfter() check and
    // before the other scripts, outside the tag's lock (it may call the tag).
    // A response for an UPDATE BINARY leaves the memory as it was: {90 00}
    // for one page makes a write that is acknowledged but not stored.
    using Hook = std::function<std::optional<Bytes>(std::span<const std::uint8_t>)>;
    void setHook(Hook hook);
    // Removes every script above (memory stays as it is).
    void clearScripts();

    // ---- log ----
    std::vector<Exchange> log() const;
    std::size_t apduCount() const;
    void clearLog();
    // Waits until the log holds at least `n` exchanges.
    bool waitForApdus(std::size_t n, std::chrono::milliseconds timeout) const;

    // ---- notifications (called on the link's thread, outside the lock) ----
    // Every exchange, as it happens.
    void onExchange(std::function<void(const Exchange&)> callback);
    // The decoded URI after a card session that wrote to the tag, when it
    // differs from the last one reported (nullopt: no decodable URI). A
    // session ends with the reader command FF 00 52, a power off or reset from
    // the reader, or the link going down.
    void onChange(std::function<void(const std::optional<std::string>&)> callback);

private:
    Bytes handleLocked(std::span<const std::uint8_t> command);
    void initMemoryLocked();
    Bytes dataAreaLocked() const;  // see dataArea()
    void flushChange();

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    Config config_;
    Layout layout_;
    std::vector<Page> pages_;
    std::vector<Page> activated_;         // pages_ at the last activation, for the locks that wait for it
    std::optional<Type4Card> type4_;      // answers every command but the reader's own (class FF)
    std::optional<ClassicCard> classic_;  // a Classic type's card
    std::optional<Bytes> getDataResponse_;
    std::set<std::size_t> refused_;
    std::optional<std::size_t> liftAfter_;
    Hook hook_;
    std::vector<Exchange> log_;
    bool dirty_ = false;
    std::optional<std::string> lastReported_;
    std::function<void(const Exchange&)> onExchange_;
    std::function<void(const std::optional<std::string>&)> onChange_;
};

}  // namespace vtag
