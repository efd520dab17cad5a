// What a card operation's own exchanges use once the card cycle has
// connected: the card and the console. The tag types reach the card through
// it alone, so that they know nothing of the session that connected it.
#pragma once

#include "nfc/sink.hpp"
#include "nfc/pcsc/pcsc.hpp"
#include "nfc/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nfc {

// The reader command that ends a write on a storage card: FF 00 52 FF FF.
inline constexpr std::array<std::uint8_t, 5> kClosingCommand{0xFF, 0x00, 0x52, 0xFF, 0xFF};

// The outcome of one command, or of the commands of one read or write: the
// data a read gives, a failed exchange, or the card's refusal (the answer of
// the command that was refused). Every tag type's commands answer with it.
struct CardAnswer {
    Bytes data;
    std::optional<Error> failure;  // the exchange failed (PC/SC error)
    std::optional<Bytes> refusal;  // the answer of a refused command
    bool ok() const { return !failure && !refusal; }
};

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
    // Ends a write that was read back as written: the closing command, an
    // empty line, its answer, "Done". Neither its answer nor a failed
    // exchange can undo what the tag holds, so they are shown and the write
    // stays a success.
    void closeWrite();

private:
    Pcsc& pcsc_;
    const CardHandle& card_;
    const Sink& sink_;
};

}  // namespace nfc
