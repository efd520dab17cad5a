// A streamed answer (the event stream): the head at once, then each piece as the
// handler sends it, as chunks for HTTP/1.1 and as they are for HTTP/1.0. While
// it is open, a read watches the client, so that a listener that left is noticed
// at once and not at the next piece; whatever the client sends meanwhile is
// dropped. No time limit applies: the handler's keep-alive comments keep it busy.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "http/answer.hpp"
#include "http/asio.hpp"
#include "http/context.hpp"
#include "http/stream.hpp"

namespace http {

template <class Stream>
class StreamedAnswer {
public:
    StreamedAnswer(Stream& stream, std::string& out) : stream_(stream), out_(out) {}

    asio::awaitable<bool> open(unsigned version, const Answer& answer, std::function<void()> clientLeft) {
        version_ = version;
        writeStreamHead(out_, version_, answer.status, answer.headers, answer.fixedHeaders, answer.contentType);
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        open_ = true;
        clientLeft_ = std::move(clientLeft);
        watchClient();
        co_return true;
    }

    asio::awaitable<bool> send(std::string_view piece) {
        if (!open_) co_return false;
        if (piece.empty()) co_return true;  // an empty chunk would end the answer
        writeStreamPiece(out_, version_, piece);
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) open_ = false;
        co_return open_;
    }

    bool isOpen() const { return open_; }

    void cut() {
        if (!open_) return;
        open_ = false;
        cancelStream(stream_);
    }

    // After the handler: the last chunk when the stream is still open, then the
    // client watch ends.
    asio::awaitable<void> end() {
        clientLeft_ = nullptr;
        error_code ec;
        if (open_ && version_ != 10) {
            co_await asio::async_write(stream_, asio::buffer(kLastChunk.data(), kLastChunk.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        open_ = false;
        if (watching_) {
            cancelStream(stream_);
            asio::steady_timer ended(stream_.get_executor());
            ended.expires_at(asio::steady_timer::time_point::max());
            watchEnded_ = &ended;
            while (watching_) co_await ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            watchEnded_ = nullptr;
        }
    }

private:
    void watchClient() {
        watching_ = true;
        stream_.async_read_some(asio::buffer(watchBuffer_), [this](const error_code& ec, std::size_t) {
            if (!ec && open_) return watchClient();
            watching_ = false;
            if (watchEnded_) watchEnded_->cancel();
            if (open_) {
                open_ = false;
                if (clientLeft_) clientLeft_();
            }
        });
    }

    Stream& stream_;
    std::string& out_;
    unsigned version_ = 11;
    bool open_ = false;
    bool watching_ = false;
    std::function<void()> clientLeft_;
    asio::steady_timer* watchEnded_ = nullptr;
    std::array<char, 64> watchBuffer_{};
};

}  // namespace http
