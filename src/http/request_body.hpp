// The body of the request being served, read from the connection as a step asks
// for it: "100 Continue" first when the client waits for it, each read bounded by
// the body stall limit; after the answer, a rest that unread_body.hpp lets drain
// is read and dropped. A chunked body's framing is bounded as head_limits.hpp
// says: past a bound the read fails and the body counts as refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/core/read_size.hpp>

#include "http/asio.hpp"
#include "http/deadline.hpp"
#include "http/head_limits.hpp"
#include "http/unread_body.hpp"

namespace http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

template <class Stream>
class RequestBody {
public:
    RequestBody(Stream& stream, boost::beast::flat_buffer& buffer, Deadline& deadline, std::chrono::milliseconds stall)
        : stream_(stream), buffer_(buffer), deadline_(deadline), stall_(stall) {}

    // A new request whose head `parser` has read; its trailer may bring at most
    // `trailerRoom` bytes and `fieldRoom` fields.
    void begin(RequestParser& parser, bool expectContinue, std::size_t trailerRoom, std::size_t fieldRoom) {
        parser_ = &parser;
        parser_->eager(true);
        trailerRoom_ = trailerRoom;
        fieldRoom_ = fieldRoom;
        expectContinue_ = expectContinue;
        continueSent_ = false;
        failed_ = false;
    }

    bool done() const { return parser_->is_done(); }
    // A read failed: the connection cannot carry another request.
    bool failed() const { return failed_; }
    // After the answer: the rest of the body may be drained (else the connection closes).
    bool drainable() const {
        if (done()) return true;
        auto remaining = parser_->content_length_remaining();
        return http::drainable(remaining ? std::optional<std::uint64_t>(*remaining) : std::nullopt,
                               expectContinue_ && !continueSent_);
    }

    asio::awaitable<std::size_t> read(std::span<char> buf, error_code& ec) {
        namespace bhttp = boost::beast::http;
        if (expectContinue_ && !continueSent_ && !parser_->is_done()) {
            continueSent_ = true;
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                failed_ = true;
                co_return 0;
            }
        }
        if (parser_->is_done() || buf.empty()) co_return 0;
        auto& body = parser_->get().body();
        body.data = buf.data();
        body.size = buf.size();
        auto received = [&] { return buf.size() - body.size; };
        for (;;) {
            if (buffer_.size() > 0) {
                const std::size_t used = parser_->put(buffer_.data(), ec);
                buffer_.consume(used);
                if (ec == bhttp::error::need_buffer) ec = {};
                if (ec == bhttp::error::need_more) {
                    ec = {};
                    // Held back: a chunk line or the trailer, not yet whole.
                    const auto pending = buffer_.data();
                    if (framingOverBound(std::string_view(static_cast<const char*>(pending.data()), pending.size()),
                                         trailerRoom_, fieldRoom_))
                        ec = bhttp::error::buffer_overflow;
                }
                if (ec) {
                    failed_ = true;
                    co_return received();
                }
                // As Beast's own read does: the piece fills the caller's buffer, or
                // ends the body (fewer, larger pieces for the steps that read it).
                if (body.size == 0 || parser_->is_done()) co_return received();
            }
            deadline_.after(stall_);
            const std::size_t n =
                co_await stream_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, 65536)),
                                                 asio::redirect_error(asio::use_awaitable, ec));
            buffer_.commit(n);
            if (deadline_.expired()) ec = asio::error::timed_out;
            deadline_.clear();
            // The parser is past its head and short of the body's end: a body that
            // ends here is cut off.
            if (ec == asio::error::eof || (!ec && n == 0)) ec = bhttp::error::partial_message;
            if (ec) {
                failed_ = true;
                // What this read placed in the caller's buffer before the cut is
                // still the caller's to count.
                co_return received();
            }
        }
    }

    // Drops the unread rest so that the next request starts clean; false when the
    // connection must close. A coroutine of its own, so that its buffer is not part
    // of the frame of every connection.
    asio::awaitable<bool> drain() {
        std::vector<char> scratch(std::size_t{16} * 1024);
        while (!parser_->is_done()) {
            error_code ec;
            std::size_t n = co_await read(std::span<char>(scratch.data(), scratch.size()), ec);
            if (ec || (n == 0 && !parser_->is_done())) co_return false;
        }
        co_return true;
    }

private:
    Stream& stream_;
    boost::beast::flat_buffer& buffer_;
    Deadline& deadline_;
    std::chrono::milliseconds stall_;
    RequestParser* parser_ = nullptr;
    std::size_t trailerRoom_ = 0;
    std::size_t fieldRoom_ = 0;
    bool expectContinue_ = false;
    bool continueSent_ = false;
    bool failed_ = false;
};

}  // namespace http
