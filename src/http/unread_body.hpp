// What becomes of the part of a request body that no step read. Every rule about
// it is here; the session and the form reader only carry it out.
//
//  - A body read that ends with the connection (end of stream, reset) or stalls
//    past the server's limit leaves the body cut off. One the parser refused (a
//    malformed chunk, a chunk line or trailer past its bound) is cut off too:
//    what arrived is not the body the client meant, and the connection cannot
//    carry another request; an answer can still go out.
//  - A form read goes on past what the form needs for up to kBodyTailLimit bytes,
//    so that a small body is known to be whole, or cut off, before a write runs.
//  - After the answer, a rest of known length up to kDrainLimit is read and
//    dropped, so that the connection can carry the next request; a larger or
//    unknown rest, or one the client holds back waiting for "100 Continue" that
//    was never sent, closes the connection instead.
//  - A closing connection reads and drops what the client still sends for
//    kLingerTime (at most kLingerLimit bytes) after the answer, because closing
//    with unread data sends a reset that can destroy the answer on its way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "http/asio.hpp"

namespace http {

inline constexpr std::size_t kBodyTailLimit = std::size_t{256} * 1024;
inline constexpr std::uint64_t kDrainLimit = std::uint64_t{256} * 1024;
inline constexpr std::chrono::milliseconds kLingerTime{500};
inline constexpr std::uint64_t kLingerLimit = std::uint64_t{4} * 1024 * 1024;

// The connection can carry another request after the answer, given what is left
// of the body (`remaining`: the bytes still declared, none for a chunked body) and
// whether the client still waits for "100 Continue".
inline bool drainable(std::optional<std::uint64_t> remaining, bool continueOwed) {
    return remaining && *remaining <= kDrainLimit && !continueOwed;
}

// A body read failed with `ec` (every failure leaves the body cut off): the
// client only stopped sending, stalled, or sent what the parser refused, so an
// answer can still go out.
bool answerableAfterCutOff(const error_code& ec);
// ... the parser refused the body's framing (not because it ended).
bool bodyRefusedBy(const error_code& ec);

}  // namespace http
