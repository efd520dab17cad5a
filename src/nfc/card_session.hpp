// The card session: its state, the reader and card cycle and the
// card operations, over any Pcsc and console sink. The session is not safe to
// call from two threads at once: the card queue runs every operation on its
// one card thread.
#pragma once

#include "nfc/card_link.hpp"
#include "nfc/sink.hpp"
#include "nfc/pcsc/pcsc.hpp"
#include "nfc/result.hpp"
#include "nfc/whole_message.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nfc {

// The card on the chosen reader, connected for one operation. It is
// disconnected with SCARD_RESET_CARD when it goes out of scope, so every way
// out of an operation after the connect disconnects it; the disconnect's own
// result is ignored.
class OpenCard {
public:
    OpenCard(Pcsc& pcsc, CardHandle card) : pcsc_(&pcsc), card_(card) {}
    OpenCard(OpenCard&& other) noexcept;
    OpenCard(const OpenCard&) = delete;
    OpenCard& operator=(const OpenCard&) = delete;
    OpenCard& operator=(OpenCard&&) = delete;
    ~OpenCard();

    const CardHandle& handle() const { return card_; }

private:
    Pcsc* pcsc_;
    CardHandle card_;
    bool owned_ = true;
};

// GET /ndef's answer: the card's UID (none when the reader gives none), the
// tag's message and its facts, or the error that ended the read.
struct NdefRead {
    Bytes uid;
    Bytes message;
    TagFacts facts;
    std::optional<Error> error;
};

// POST /ndef's answer, and that of making a tag read-only.
struct NdefWrite {
    Bytes uid;
    std::optional<Error> error;
};

class CardSession {
public:
    // `readerPattern` picks the reader every operation uses (chooseReader);
    // empty: the first reader listed.
    CardSession(Pcsc& library, Sink console, std::string readerPattern = {});

    // The card operations; each runs the whole card cycle.
    Result getNfcId();
    Result writeNfcCard(std::string_view data);
    TagRead readNfcCard();
    // The whole message: the card cycle, the UID, then the tag's read.
    NdefRead readNdef();
    // Writes `message` (checked by refuseMessage first; `bytes` its length as
    // sent); with `overwrite` false only over no records (refuseOverwrite).
    // With `readOnly` the tag is made read-only (NdefTag::makeReadOnly) once
    // the message has read back as written, in the same card cycle; a write
    // that fails leaves the tag writable. Without a card: "請將卡片放置讀卡機上",
    // as the UID route says it.
    NdefWrite writeNdef(std::span<const std::uint8_t> message, std::size_t bytes, bool overwrite,
                        bool readOnly = false);
    // Makes the tag read-only (makeTagReadOnly): the card cycle, the UID,
    // then the tag's steps. Without a card: "請將卡片放置讀卡機上".
    NdefWrite makeReadOnly();

    const std::string& readerPattern() const { return pattern_; }

    // How the connect waits between its attempts while another program holds
    // the card (SCARD_E_SHARING_VIOLATION); the thread sleeps unless a test
    // sets its own.
    using Pause = std::function<void(std::chrono::milliseconds)>;
    void setPause(Pause pause) { pause_ = std::move(pause); }

    // Inspection of the state kept between operations.
    const std::optional<SCARDCONTEXT>& currentContext() const { return ctx_; }
    const std::vector<std::string>& currentReaders() const { return readers_; }

    // Releases the context the last operation replaced. An operation does not
    // release it itself: pcscd ends the thread that served a context when it
    // is released, which takes longer than a UID read's own exchanges, so the
    // card queue calls this once the operation's answer is on its way. One
    // still held when the next operation replaces its context is released
    // then; the one in use is released by whoever ends the session.
    void releaseReplaced();

private:
    // Outcome of the card cycle: the open card, or the error that ended it.
    struct Cycle {
        std::optional<OpenCard> card;
        std::optional<Error> error;
        Bytes atr{};  // from the status query
    };

    // A fresh context and reader list, and the list printed.
    std::optional<Error> initReader();
    // The card cycle on the chosen reader: context and readers, the choice,
    // the connect line, the exclusive connect, "Card status:" and the status
    // block. A failed connect ends with `connectFailureText` when given, else
    // with the PC/SC error text.
    Cycle runCardCycle(const std::optional<std::string>& connectFailureText);
    void replaceContext(std::optional<SCARDCONTEXT> next);
    // The exclusive connect, tried again every 100 ms for up to 1 s while
    // another program holds the card.
    LONG connect(const std::string& reader, CardHandle& handle);
    void print(std::string line) const;
    // The connected card's UID and its tag type, for the routes of whole
    // messages; `body` gets them and gives its error, if any.
    std::optional<Error> onTag(Cycle& cycle, Bytes& uid, const std::function<std::optional<Error>(NdefTag& tag)>& body);

    Pcsc& pcsc_;
    Sink sink_;
    std::string pattern_;
    Pause pause_;

    // Current context and reader list, replaced by every operation.
    std::optional<SCARDCONTEXT> ctx_;
    std::vector<std::string> readers_;
    // The context the last operation replaced, until releaseReplaced(); never
    // used again.
    std::optional<SCARDCONTEXT> replaced_;
};

}  // namespace nfc
