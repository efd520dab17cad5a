// How long the server waits for a client. A connection that reaches one of these
// limits is closed; streamed answers (the event stream) have none, as their
// keep-alive comments keep them busy.
#pragma once

#include <chrono>

namespace http {

// A request head must arrive whole within this time of its first byte; else the
// connection closes without an answer.
inline constexpr std::chrono::seconds kHeadTimeout{60};
// A connection without a request in progress (a new one, or kept alive after an
// answer) closes after this time without a new request.
inline constexpr std::chrono::seconds kIdleTimeout{75};
// A request body that brings no new byte for this long counts as cut off.
inline constexpr std::chrono::seconds kBodyStallTimeout{60};

struct Timeouts {
    std::chrono::milliseconds head = kHeadTimeout;
    std::chrono::milliseconds idle = kIdleTimeout;
    std::chrono::milliseconds bodyStall = kBodyStallTimeout;
};

}  // namespace http
