// A scripted PC/SC service for the card session's tests, and a console that
// records what the session prints.
#pragma once

#include "nfc/sink.hpp"
#include "nfc/pcsc/pcsc.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nfc::test {

// pcsc-lite's status codes used in the scripts.
inline constexpr LONG kNoService = SCARD_E_NO_SERVICE;                // 8010001d
inline constexpr LONG kNoSmartcard = SCARD_E_NO_SMARTCARD;            // 8010000c
inline constexpr LONG kRemovedCard = SCARD_W_REMOVED_CARD;            // 80100069
inline constexpr LONG kNoReaders = SCARD_E_NO_READERS_AVAILABLE;      // 8010002e
inline constexpr LONG kNotTransacted = SCARD_E_NOT_TRANSACTED;        // 80100016
inline constexpr LONG kCancelled = SCARD_E_CANCELLED;                 // 80100002
inline constexpr LONG kSharingViolation = SCARD_E_SHARING_VIOLATION;  // 8010000b

// The ATR a reader gives an NTAG21x: a storage card of the Ultralight family.
inline const Bytes kUltralightAtr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                  0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};

// An answer to one command: a failed exchange, or the response bytes.
struct Reply {
    LONG rc = SCARD_S_SUCCESS;
    Bytes bytes;
};
inline Reply answer(Bytes bytes) { return {SCARD_S_SUCCESS, std::move(bytes)}; }
inline Reply failure(LONG rc) { return {rc, {}}; }

// A capability container read answer: E1 10 <size / 8> 00, the following
// pages with an empty message (03 00 FE, then 00), 90 00.
Bytes capabilityContainer(std::uint8_t sizeByte);

// One answer of getStatusChange, taken when a call finds it (a call with none
// waits until one is pushed, or until cancel(); with a timeout of 0 it answers
// SCARD_E_TIMEOUT at once).
struct StatusStep {
    LONG rc = SCARD_S_SUCCESS;
    // Event states by reader name (kPnpNotification included); a reader not
    // named reports its current state.
    std::map<std::string, DWORD> states{};
    // Applied as the step is taken: the reader list from then on, and how many
    // of the next establishments fail with kNoService.
    std::optional<std::vector<std::string>> readers{};
    int establishFailures = 0;
};

// Every call is recorded in `calls`, e.g. "establish", "list 1",
// "connect 1 Reader A", "status 101", "transmit ff ca 00 00 00",
// "disconnect 101 reset", "release 1". Contexts are numbered 1, 2, ... in
// order of successful establishment; card handles 101, 102, ...
class FakePcsc final : public Pcsc {
public:
    // Script; the defaults give one reader with a card that accepts every
    // command and reports a 144-byte data area.
    LONG establishRc = SCARD_S_SUCCESS;
    LONG listRc = SCARD_S_SUCCESS;
    std::vector<std::string> readerNames{"Reader A"};
    LONG connectRc = SCARD_S_SUCCESS;
    // The answers of the next connects, taken in order before connectRc.
    std::deque<LONG> connectRcs;
    DWORD activeProtocol = SCARD_PROTOCOL_T1;
    LONG statusRc = SCARD_S_SUCCESS;
    // The ATR of an Ultralight-family storage card (card name 00 03), as a
    // reader builds it for an NTAG.
    CardStatus cardStatus{"Reader A", 0x34, SCARD_PROTOCOL_T1, kUltralightAtr};
    // Answers by command; without it the card answers as tagAnswer() does.
    std::function<Reply(const Bytes& command)> respond;
    // The card's memory, 4 bytes a page: an NTAG213 of 45 pages with the
    // capability container E1 10 12 00 (144 bytes of data area) in page 3, an
    // empty NDEF message 03 00 FE in page 4 and zeros elsewhere.
    Bytes memory = defaultMemory();
    // Runs at the start of every establishment, before it is recorded.
    std::function<void()> onEstablish;
    // Runs at the start of every release, before it is recorded.
    std::function<void(SCARDCONTEXT)> onRelease;

    std::vector<std::string> calls;
    std::vector<Bytes> commands;
    // Contexts released so far; safe to read while another thread uses the fake.
    std::atomic<int> released = 0;  // every transmitted command, in order

    LONG establishContext(SCARDCONTEXT& ctx) override;
    LONG listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) override;
    LONG connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) override;
    LONG status(const CardHandle& card, CardStatus& status) override;
    LONG transmit(const CardHandle& card, std::span<const std::uint8_t> command, Bytes& response) override;
    LONG disconnect(const CardHandle& card, DWORD disposition) override;
    LONG releaseContext(SCARDCONTEXT ctx) override;
    // Recorded as "wait NAME,NAME"; answers with the next step.
    LONG getStatusChange(SCARDCONTEXT ctx, DWORD timeout, std::vector<ReaderState>& readers) override;
    // Ends the current or the next wait on the context with kCancelled (a
    // cancel is kept until a wait takes it, or a new context is made).
    LONG cancel(SCARDCONTEXT ctx) override;
    std::string message(LONG status) override;

    // The card's own answer, which scripts may fall back to: READ BINARY
    // FF B0 00 p 10 gives pages p..p+3 (rolling over past the last) + 90 00,
    // UPDATE BINARY FF D6 00 p 04 <4 bytes> stores the page + 90 00 (63 00
    // beyond the memory), SELECT (00 A4) 6A 82, anything else 90 00.
    Reply tagAnswer(const Bytes& command);
    // Page `index` of the memory.
    Bytes page(std::size_t index) const;
    static Bytes defaultMemory();
    // Adds steps for getStatusChange; safe while another thread waits.
    void push(std::vector<StatusStep> steps);
    // Waits until every step was taken and a getStatusChange waits again.
    bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How many waits were ended by cancel().
    int cancels() const;

    // Calls whose text starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;

private:
    mutable std::mutex statusMutex;
    std::condition_variable statusChanged;
    std::deque<StatusStep> steps;
    bool waiting = false;
    bool cancelPending = false;
    int cancelled = 0;
    int failEstablish = 0;

    SCARDCONTEXT lastContext = 0;
    SCARDHANDLE lastHandle = 100;
};

// Records each line the session prints.
class Console {
public:
    Sink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    // Everything printed, in order.
    std::string text() const;

    std::vector<std::string> lines;
};

}  // namespace nfc::test
