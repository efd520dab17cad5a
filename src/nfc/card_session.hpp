// The card session: its state, the reader and card cycle and the
// card operations, over any Pcsc and console sink. The session is not safe to
// call from two threads at once: the card queue runs every operation on its
// one card thread.
#pragma once

#include "nfc/console.hpp"
#include "nfc/pcsc/pcsc.hpp"
#include "nfc/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
    OpenCard(Pcsc& pcsc, CardHandle card) : pcsc(&pcsc), card(card) {}
    OpenCard(OpenCard&& other) noexcept;
    OpenCard(const OpenCard&) = delete;
    OpenCard& operator=(const OpenCard&) = delete;
    OpenCard& operator=(OpenCard&&) = delete;
    ~OpenCard();

    const CardHandle& handle() const { return card; }

private:
    Pcsc* pcsc;
    CardHandle card;
    bool owned = true;
};

// What an operation's own exchanges use once the card cycle has connected:
// the card and the console.
class CardLink {
public:
    CardLink(Pcsc& pcsc, const CardHandle& card, const Sink& sink) : pcsc_(pcsc), card_(card), sink_(sink) {}

    // One exchange; the PC/SC status.
    LONG transmit(std::span<const std::uint8_t> command, Bytes& response) {
        return pcsc_.transmit(card_, command, response);
    }
    // The error of a failed exchange: the PC/SC error text and its code.
    Error pcscError(LONG status) { return {ErrorKind::Pcsc, pcsc_.errorText(status), status}; }
    // One console line; the line end is added.
    void print(std::string line) const;
    // One command with its trace: its bytes in decimal, "Transmit:", the c-apdu
    // line, and the r-apdu line once answered. A failed exchange gives its PC/SC
    // error and prints no answer.
    std::optional<Error> tracedExchange(std::span<const std::uint8_t> command, Bytes& response);
    // Ends a write that was read back as written: the closing reader command
    // FF 00 52 FF FF, an empty line, its answer, "Done". Neither its answer
    // nor a failed exchange can undo what the tag holds, so they are shown
    // and the write stays a success.
    void closeWrite();

private:
    Pcsc& pcsc_;
    const CardHandle& card_;
    const Sink& sink_;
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

    const std::string& readerPattern() const { return pattern; }

    // How the connect waits between its attempts while another program holds
    // the card (SCARD_E_SHARING_VIOLATION); the thread sleeps unless a test
    // sets its own.
    using Pause = std::function<void(std::chrono::milliseconds)>;
    void setPause(Pause pause) { pauseFor = std::move(pause); }

    // Inspection of the state kept between operations.
    const std::optional<SCARDCONTEXT>& currentContext() const { return ctx; }
    const std::vector<std::string>& currentReaders() const { return readers; }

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

    Pcsc& pcsc;
    Sink sink;
    std::string pattern;
    Pause pauseFor;

    // Current context and reader list, replaced by every operation.
    std::optional<SCARDCONTEXT> ctx;
    std::vector<std::string> readers;
    // The context the last operation replaced, until releaseReplaced(); never
    // used again.
    std::optional<SCARDCONTEXT> replaced;
};

}  // namespace nfc
