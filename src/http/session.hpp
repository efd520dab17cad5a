// One connection: requests read one after another from a stream and served by the
// engine, each answer written in one piece, or streamed in pieces as the handler
// sends them. A template on the stream, so that the same code serves TCP sockets
// and the in-memory streams of the tests and fuzzers.
//
// A stream type provides, besides Asio's AsyncReadStream and AsyncWriteStream, the
// free functions peerAddress(const S&), shutdownSend(S&, error_code&),
// cancelReads(S&), cancelStream(S&) and closeStream(S&), found by
// argument-dependent lookup (stream.hpp has them for TCP sockets).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <array>
#include <functional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/answer.hpp"
#include "http/engine.hpp"
#include "http/stream.hpp"

namespace http {

inline constexpr std::uint32_t kHeaderLimit = 1 << 20;
// An unread request body up to this size is read and dropped after the answer so the
// connection stays usable; a larger or unknown one closes the connection instead.
inline constexpr std::uint64_t kDrainLimit = 256 * 1024;
// How long, and how much, a closing connection keeps reading what the client still sends.
inline constexpr std::chrono::milliseconds kLingerTime{500};
inline constexpr std::uint64_t kLingerLimit = 4 * 1024 * 1024;

template <class Stream>
class Session final : public Exchange {
public:
    Session(Stream stream, const Engine& engine) : stream_(std::move(stream)), engine_(engine) {}

    Stream& stream() { return stream_; }

    asio::awaitable<void> run() {
        namespace bhttp = boost::beast::http;
        remote_ = peerAddress(stream_);
        for (;;) {
            parser_.emplace();
            parser_->header_limit(kHeaderLimit);
            parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are streamed on demand
            error_code ec;
            co_await bhttp::async_read_header(stream_, buffer_, *parser_, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == bhttp::error::header_limit) {
                    plainAnswer(431, "431 Request Header Fields Too Large");
                    co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
                } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                    plainAnswer(400, "400 Bad Request");
                    co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
                }
                break;
            }

            auto& head = parser_->get();
            Request request;
            request.method = std::string(head.method_string());
            const bool validTarget = request.setTarget(std::string_view(head.target().data(), head.target().size()));
            request.version = head.version();
            request.remoteAddress = remote_;
            version_ = head.version() == 10 ? 10 : 11;
            close_ = !head.keep_alive();
            head_ = request.method == "HEAD";
            expectContinue_ = boost::beast::iequals(head[bhttp::field::expect], "100-continue");
            // The head's fields move to the request: the parser needs only its own state
            // for the body.
            request.headers = std::move(static_cast<Fields&>(head));
            continueSent_ = false;
            dropped_ = false;

            if (request.method == "OPTIONS" && request.target == "*") {
                prepareAnswer(200, noFields(), {}, {}, {});
                co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) close_ = true;
            } else if (!validTarget) {
                plainAnswer(400, "400 Bad Request");
                co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
                break;
            } else {
                Context ctx(std::move(request), *this);
                if (engine_.start(ctx)) co_await engine_.runHandler(ctx);
                engine_.complete(ctx);
                if (ctx.streaming()) {
                    co_await endStream();
                } else if (!dropped_ && !ctx.dropped()) {
                    Answer& answer = ctx.answer();
                    prepareAnswer(answer.status, answer.headers, answer.fixedHeaders, answer.contentType, answer.bodyText());
                    co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) {
                        close_ = true;
                        ctx.addError(ec.message());
                    }
                }
                engine_.finish(ctx);
            }
            if (close_ || dropped_) break;
            if (!parser_->is_done() && !co_await drainBody()) break;
        }
        co_await lingeringClose();
    }

    asio::awaitable<std::size_t> readBody(std::span<char> buf, error_code& ec) override {
        namespace bhttp = boost::beast::http;
        if (dropped_) {
            ec = asio::error::not_connected;
            co_return 0;
        }
        if (expectContinue_ && !continueSent_ && !parser_->is_done()) {
            continueSent_ = true;
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(stream_, asio::buffer(cont.data(), cont.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                close_ = true;
                co_return 0;
            }
        }
        while (!parser_->is_done() && !buf.empty()) {
            auto& body = parser_->get().body();
            body.data = buf.data();
            body.size = buf.size();
            co_await bhttp::async_read(stream_, buffer_, *parser_, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == bhttp::error::need_buffer) ec = {};
            std::size_t n = buf.size() - body.size;
            if (ec) {
                close_ = true;
                co_return n;
            }
            if (n > 0) co_return n;
        }
        co_return 0;
    }

    void drop() override {
        dropped_ = true;
        close_ = true;
    }

    asio::awaitable<bool> openStream(const Answer& answer, std::function<void()> clientLeft) override {
        // The client's further bytes are not read as requests: the connection
        // ends with the stream.
        close_ = true;
        writeStreamHead(out_, version_, answer.status, answer.headers, answer.fixedHeaders, answer.contentType);
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        streamOpen_ = true;
        clientLeft_ = std::move(clientLeft);
        watchClient();
        co_return true;
    }

    asio::awaitable<bool> sendPiece(std::string_view piece) override {
        if (!streamOpen_) co_return false;
        if (piece.empty()) co_return true;  // an empty chunk would end the answer
        writeStreamPiece(out_, version_, piece);
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) streamOpen_ = false;
        co_return streamOpen_;
    }

    bool streamOpen() const override { return streamOpen_; }

    void cutStream() override {
        if (!streamOpen_) return;
        streamOpen_ = false;
        cancelStream(stream_);
    }

private:
    // The answer's bytes in out_. An unread body that cannot be drained closes the
    // connection after the answer.
    void prepareAnswer(unsigned status, const Fields& headers, std::string_view fixedHeaders, std::string_view contentType,
                       std::string_view body) {
        if (!parser_->is_done()) {
            auto rest = parser_->content_length_remaining();
            bool drainable = rest && *rest <= kDrainLimit && !(expectContinue_ && !continueSent_);
            if (!drainable) close_ = true;
        }
        writeAnswer(out_, AnswerHead{version_, status, !close_, head_}, headers, fixedHeaders, contentType, body);
    }

    // The server's own answers (400, 431): plain text, and the connection closes.
    void plainAnswer(unsigned status, std::string_view text) {
        close_ = true;
        writeAnswer(out_, AnswerHead{11, status, false, false}, noFields(), {}, "text/plain; charset=utf-8", text);
    }

    // While a stream is open, a read waits for the client to close the connection,
    // so that a listener that left is noticed at once and not at the next piece.
    // Whatever the client sends meanwhile is dropped.
    void watchClient() {
        watching_ = true;
        stream_.async_read_some(asio::buffer(watchBuffer_), [this](const error_code& ec, std::size_t) {
            if (!ec && streamOpen_) return watchClient();
            watching_ = false;
            if (watchEnded_) watchEnded_->cancel();
            if (streamOpen_) {
                streamOpen_ = false;
                if (clientLeft_) clientLeft_();
            }
        });
    }

    // After the handler of a streamed answer: the last chunk when the stream is
    // still open, then the client watch ends.
    asio::awaitable<void> endStream() {
        clientLeft_ = nullptr;
        error_code ec;
        if (streamOpen_ && version_ != 10) {
            co_await asio::async_write(stream_, asio::buffer(kLastChunk.data(), kLastChunk.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        streamOpen_ = false;
        if (watching_) {
            cancelStream(stream_);
            asio::steady_timer ended(stream_.get_executor());
            ended.expires_at(asio::steady_timer::time_point::max());
            watchEnded_ = &ended;
            while (watching_) co_await ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            watchEnded_ = nullptr;
        }
    }

    // Drops a small unread rest of the body so that the next request starts clean;
    // false when the connection must close. A coroutine of its own, so that its
    // buffer is not part of the frame of every connection.
    asio::awaitable<bool> drainBody() {
        std::vector<char> scratch(16 * 1024);
        while (!parser_->is_done()) {
            error_code ec;
            std::size_t n = co_await readBody(std::span<char>(scratch.data(), scratch.size()), ec);
            if (ec || (n == 0 && !parser_->is_done())) co_return false;
        }
        co_return true;
    }

    // Closes the connection: the sending side first, then whatever the client still
    // sends (the rest of a body nobody read) is read and dropped for a short while.
    // Closing with unread data at once would send a reset, and a reset can make the
    // client's system discard the answer before the client has read it.
    asio::awaitable<void> lingeringClose() {
        error_code ec;
        shutdownSend(stream_, ec);
        if (!ec) {
            asio::steady_timer timer(stream_.get_executor());
            timer.expires_after(kLingerTime);
            timer.async_wait([this](const error_code& e) {
                if (!e) cancelReads(stream_);
            });
            std::vector<char> sink(16 * 1024);
            std::uint64_t dropped = 0;
            while (dropped < kLingerLimit) {
                std::size_t n = co_await stream_.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                dropped += n;
            }
            timer.cancel();
        }
        closeStream(stream_);
    }

    static const Fields& noFields() {
        static const Fields none;
        return none;
    }

    Stream stream_;
    const Engine& engine_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
    std::string out_;  // the bytes of the current answer, reused across requests
    std::string remote_;
    unsigned version_ = 11;
    bool close_ = false;
    bool head_ = false;
    bool expectContinue_ = false;
    bool continueSent_ = false;
    bool dropped_ = false;
    // A streamed answer: open while pieces may be sent; the client watch.
    bool streamOpen_ = false;
    bool watching_ = false;
    std::function<void()> clientLeft_;
    asio::steady_timer* watchEnded_ = nullptr;
    std::array<char, 64> watchBuffer_{};
};

}  // namespace http
