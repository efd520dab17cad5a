// The PC/SC calls the card session makes, behind an interface so that it
// can run against the system library or a scripted stand-in.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nfc {

using Bytes = std::vector<std::uint8_t>;

// A connected card: its handle and the protocol the connect settled on.
struct CardHandle {
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
};

// The answer of a status query.
struct CardStatus {
    std::string reader;  // first reader name reported
    std::uint32_t state = 0;
    std::uint32_t protocol = 0;
    Bytes atr;
};

// One reader watched by getStatusChange: the caller's view of its state in,
// the service's view out. The high 16 bits of a state carry the reader's event
// count (pcsc-lite): a card lifted and put back between two calls changes it.
struct ReaderState {
    std::string reader;  // a reader name, or kPnpNotification
    DWORD currentState = SCARD_STATE_UNAWARE;
    DWORD eventState = 0;
};

// The name that watches the reader list instead of a reader.
inline constexpr const char* kPnpNotification = "\\\\?PnP?\\Notification";

// Size of the receive buffer of an exchange: the longest extended-length
// response (65536 data bytes, status word) with room to spare.
inline constexpr std::size_t kReceiveBufferSize = 65548;

// Every call returns the PC/SC status code; outputs are valid only when it is
// SCARD_S_SUCCESS.
class Pcsc {
public:
    virtual ~Pcsc() = default;

    // New context, SCARD_SCOPE_SYSTEM.
    virtual LONG establishContext(SCARDCONTEXT& ctx) = 0;
    // All readers, in the service's order; the list may be empty.
    virtual LONG listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) = 0;
    // Exclusive connect, T=0 or T=1.
    virtual LONG connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) = 0;
    virtual LONG status(const CardHandle& card, CardStatus& status) = 0;
    // Sends a command with the send record of the card's active protocol;
    // the response holds the data followed by the two-byte status word.
    virtual LONG transmit(const CardHandle& card, std::span<const std::uint8_t> command, Bytes& response) = 0;
    virtual LONG disconnect(const CardHandle& card, DWORD disposition) = 0;
    virtual LONG releaseContext(SCARDCONTEXT ctx) = 0;
    // Waits until the state of one of the readers differs from its
    // currentState, or for `timeout` milliseconds (INFINITE: no limit); fills
    // each eventState.
    virtual LONG getStatusChange(SCARDCONTEXT ctx, DWORD timeout, std::vector<ReaderState>& readers) = 0;
    // Ends a getStatusChange waiting on the context (SCARD_E_CANCELLED); may
    // be called from another thread.
    virtual LONG cancel(SCARDCONTEXT ctx) = 0;

    // The library's own message for a status code.
    virtual std::string message(LONG status) = 0;

    // The error text of a failed call, e.g.
    // "scard: error(8010000c): No smart card inserted."
    std::string errorText(LONG status);
};

// "scard: error(%x): %s" with the 32-bit status in lowercase hex, no leading
// zeros.
std::string scardErrorText(LONG status, std::string_view message);

}  // namespace nfc
