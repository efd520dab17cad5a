// One card cycle with the PC/SC calls nfc-bridge makes for a card operation,
// made directly against pcscd: establish a context, list the readers (length,
// then names), connect exclusively (T=0 or T=1) to the first reader, query the
// status (129-character reader buffer, 33-byte ATR buffer); at the end
// disconnect with SCARD_RESET_CARD and release the context. The bare side of
// bench/ndef-vs-pcsc, as pcsc_loop.cpp's Loop::once is of bench/card-vs-pcsc.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bench {

// A PC/SC call that failed or an answer other than 90 00: the loop stops
// there, there is no figure to give.
struct CardFailure {
    std::string text;
};

class CardCycle {
public:
    // Establishes, lists, connects and asks the status; throws CardFailure.
    // `answer` is the receive buffer, made once by the caller (65,548 bytes,
    // as the service's), so that no exchange allocates.
    explicit CardCycle(std::vector<std::uint8_t>& answer);
    ~CardCycle();
    CardCycle(const CardCycle&) = delete;
    CardCycle& operator=(const CardCycle&) = delete;

    // One exchange; the answer's data without its status word. Throws
    // CardFailure unless the answer ends in 90 00.
    std::span<const std::uint8_t> transmit(std::span<const std::uint8_t> command);

private:
    std::vector<std::uint8_t>& answer_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    bool connected_ = false;
    const SCARD_IO_REQUEST* send_ = nullptr;
};

}  // namespace bench
