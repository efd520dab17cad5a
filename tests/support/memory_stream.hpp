// An in-memory stream for an HTTP session: reads hand out the input in pieces of
// at most `chunk` bytes and then report the end of the stream; writes are
// collected in `output`. Each operation completes through the executor, as a
// socket's would, so the session runs exactly as it does over TCP.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "http/asio.hpp"

namespace testing_http {

namespace asio = boost::asio;
using boost::system::error_code;

class MemoryStream {
public:
    using executor_type = asio::any_io_executor;

    MemoryStream(executor_type executor, std::string input, std::size_t chunk = 1 << 16)
        : executor_(std::move(executor)), input_(std::move(input)), chunk_(std::max<std::size_t>(chunk, 1)) {}

    executor_type get_executor() { return executor_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this, buffers](auto handler) {
                error_code ec;
                std::size_t n = 0;
                if (offset_ >= input_.size()) {
                    ec = asio::error::eof;
                } else if (asio::buffer_size(buffers) > 0) {
                    std::string_view rest(input_.data() + offset_, std::min(chunk_, input_.size() - offset_));
                    n = asio::buffer_copy(buffers, asio::buffer(rest.data(), rest.size()));
                    offset_ += n;
                }
                asio::post(executor_, [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
            },
            token);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this, buffers](auto handler) {
                error_code ec;
                std::size_t n = 0;
                if (closed_) {
                    ec = asio::error::broken_pipe;
                } else {
                    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                        asio::const_buffer b = *it;
                        output.append(static_cast<const char*>(b.data()), b.size());
                        n += b.size();
                    }
                }
                asio::post(executor_, [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
            },
            token);
    }

    // Everything the session wrote.
    std::string output;
    bool shutdown = false;
    bool closed_ = false;

    // Bytes of the input not read yet.
    std::size_t unread() const { return input_.size() - offset_; }

private:
    executor_type executor_;
    std::string input_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
};

inline std::string peerAddress(const MemoryStream&) { return "127.0.0.1"; }
inline void shutdownSend(MemoryStream& stream, error_code& ec) {
    stream.shutdown = true;
    ec = {};
}
inline void cancelReads(MemoryStream&) {}
inline void closeStream(MemoryStream& stream) { stream.closed_ = true; }

}  // namespace testing_http
