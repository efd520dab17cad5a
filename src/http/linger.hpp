// Closes a connection: the sending side first, then whatever the client still
// sends (the rest of a body nobody read) is read and dropped for a short while
// (see unread_body.hpp), then the stream closes.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/asio.hpp"
#include "http/stream.hpp"
#include "http/unread_body.hpp"

namespace http {

template <class Stream>
asio::awaitable<void> lingeringClose(Stream& stream) {
    error_code ec;
    shutdownSend(stream, ec);
    if (!ec) {
        asio::steady_timer timer(stream.get_executor());
        timer.expires_after(kLingerTime);
        timer.async_wait([&stream](const error_code& e) {
            if (!e) cancelReads(stream);
        });
        std::vector<char> sink(std::size_t{16} * 1024);
        std::uint64_t dropped = 0;
        while (dropped < kLingerLimit) {
            std::size_t n =
                co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            dropped += n;
        }
        timer.cancel();
    }
    closeStream(stream);
}

}  // namespace http
