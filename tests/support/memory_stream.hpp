// An in-memory stream for an HTTP session: reads hand out the input in pieces of
// at most `chunk` bytes and then report the end of the stream; writes are
// collected in `output`. Each operation completes through the executor, as a
// socket's would, so the session runs exactly as it does over TCP.
//
// Two knobs play a client that stays: with `holdOpen`, a read after the input
// waits (the client keeps the connection open) instead of reporting the end;
// with `stallAfter`, writes take no more than that many bytes in all and then
// wait (the client reads nothing and its send buffer is full). A waiting read or
// write ends with operation_aborted when the stream is cancelled or closed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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
                if (offset_ >= input_.size() && holdOpen && !closed_) {
                    readWaiting_ = park(std::move(handler));
                    return;
                }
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
                } else if (output.size() >= stallAfter && asio::buffer_size(buffers) > 0) {
                    writeWaiting_ = park(std::move(handler));
                    return;
                } else {
                    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
                         ++it) {
                        asio::const_buffer b = *it;
                        std::size_t take = std::min(b.size(), stallAfter - output.size());
                        output.append(static_cast<const char*>(b.data()), take);
                        n += take;
                        if (take < b.size()) break;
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
    bool holdOpen = false;
    std::size_t stallAfter = std::numeric_limits<std::size_t>::max();

    // Ends a waiting read and a waiting write with operation_aborted.
    void cancel() {
        for (auto* waiting : {&readWaiting_, &writeWaiting_}) {
            if (*waiting) std::exchange(*waiting, nullptr)(asio::error::operation_aborted);
        }
    }
    bool writeWaiting() const { return static_cast<bool>(writeWaiting_); }
    // The client closes the connection: a waiting read, and every later one, ends
    // with the end of the stream.
    void finish() {
        holdOpen = false;
        if (readWaiting_) std::exchange(readWaiting_, nullptr)(asio::error::eof);
    }

    // Bytes of the input not read yet.
    std::size_t unread() const { return input_.size() - offset_; }

private:
    // A completion kept until cancel(), then run through the executor.
    template <class Handler>
    std::function<void(error_code)> park(Handler handler) {
        auto kept = std::make_shared<Handler>(std::move(handler));
        return [this, kept](error_code ec) {
            asio::post(executor_, [kept, ec]() mutable { std::move (*kept)(ec, std::size_t{0}); });
        };
    }

    std::function<void(error_code)> readWaiting_;
    std::function<void(error_code)> writeWaiting_;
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
inline void cancelReads(MemoryStream& stream) { stream.cancel(); }
inline void cancelStream(MemoryStream& stream) { stream.cancel(); }
inline void closeStream(MemoryStream& stream) {
    stream.closed_ = true;
    stream.cancel();
}

}  // namespace testing_http
