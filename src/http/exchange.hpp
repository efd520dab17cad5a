// What the connection does for a request while the engine serves it: the body's
// bytes as a step reads them, the answer's, and a streamed answer's pieces. The
// session implements it over its stream.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "http/asio.hpp"

namespace http {

struct Answer;

class Exchange {
public:
    virtual ~Exchange() = default;
    // Reads the next piece of the request body into buf: 0 at its end. A body that
    // breaks off, or stalls past the server's limit (asio::error::timed_out), sets ec.
    virtual asio::awaitable<std::size_t> readBody(std::span<char> buf, error_code& ec) = 0;
    // Stops the connection after this request without answering anything more.
    virtual void drop() = 0;
    // Context::watchClient and unwatchClient.
    virtual void watchClient(std::function<void()> clientLeft) = 0;
    virtual asio::awaitable<void> unwatchClient() = 0;

    // Sends the answer in one write; the error of a write that failed.
    virtual asio::awaitable<error_code> sendAnswer(const Answer& answer) = 0;

    // The request may become a streamed answer: false past the server's share
    // of streams (the connection counts as one from now on when true).
    virtual bool admitStream() = 0;
    // A streamed answer (see Context::startStream): the head is written at once;
    // false when the client is gone. `clientLeft` is called on the connection's
    // executor if the client closes the connection while the stream is open.
    virtual asio::awaitable<bool> openStream(const Answer& answer, std::function<void()> clientLeft) = 0;
    // Writes one piece; false once the stream is closed.
    virtual asio::awaitable<bool> sendPiece(std::string_view piece) = 0;
    virtual bool streamOpen() const = 0;
    // Closes the stream now: a piece being written fails, nothing more is sent.
    // Only on the connection's executor.
    virtual void cutStream() = 0;
    // Ends a streamed answer once its handler returned: the last chunk, when the
    // stream is still open.
    virtual asio::awaitable<void> endStream() = 0;
};

}  // namespace http
