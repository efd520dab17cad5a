// One connection, as transport: it reads each request's head, hands the request
// to the engine, and carries out what the engine asks of it (the body's bytes,
// the answer's, a streamed answer's pieces) until the connection ends, then closes
// it lingering. A template on the stream, so that the same code serves TCP
// sockets and the in-memory streams of the tests and fuzzers.
//
// A stream type provides, besides Asio's AsyncReadStream and AsyncWriteStream, the
// free functions peerAddress(const S&), shutdownSend(S&, error_code&),
// cancelReads(S&), cancelStream(S&) and closeStream(S&), found by
// argument-dependent lookup (stream.hpp has them for TCP sockets).
//
// Time limits (timeouts.hpp): the connection waits `idle` for a request to begin,
// then `head` for the rest of its head, and `bodyStall` for each piece of a body
// a step reads; at either of the first two it closes without an answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "http/answer.hpp"
#include "http/deadline.hpp"
#include "http/engine.hpp"
#include "http/exchange.hpp"
#include "http/linger.hpp"
#include "http/request_body.hpp"
#include "http/stream.hpp"
#include "http/streamed_answer.hpp"
#include "http/texts.hpp"
#include "http/timeouts.hpp"

namespace http {

inline constexpr std::uint32_t kHeaderLimit = 1 << 20;

template <class Stream>
class Session final : public Exchange {
public:
    Session(Stream stream, const Engine& engine, const Timeouts& timeouts = {})
        : stream_(std::move(stream)),
          engine_(engine),
          timeouts_(timeouts),
          deadline_(stream_.get_executor(), [this] { cancelReads(stream_); }),
          body_(stream_, buffer_, deadline_, timeouts.bodyStall),
          streamed_(stream_, out_) {}

    Stream& stream() { return stream_; }

    asio::awaitable<void> run() {
        namespace bhttp = boost::beast::http;
        remote_ = peerAddress(stream_);
        deadline_.after(timeouts_.idle);
        for (;;) {
            parser_.emplace();
            parser_->header_limit(kHeaderLimit);
            parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are streamed on demand
            error_code ec = co_await readHead();
            deadline_.clear();
            if (ec) {
                if (ec == bhttp::error::header_limit) {
                    co_await sendPlain(431, texts::kHeaderFieldsTooLarge);
                } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                    co_await sendPlain(400, texts::kBadRequest);
                }
                break;
            }

            auto& head = parser_->get();
            // RFC 9112 section 6.3: a Transfer-Encoding whose last coding is not
            // chunked leaves the body without a length the server can know (the
            // parser would take it for the next request): 400, and the
            // connection closes before any step sees the request. The parser
            // reads the body as chunked only when chunked is the last coding.
            if (head.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) {
                co_await sendPlain(400, texts::kBadRequest);
                break;
            }
            Request request;
            request.method = std::string(head.method_string());
            const bool validTarget = request.setTarget(std::string_view(head.target().data(), head.target().size()));
            request.version = head.version();
            request.remoteAddress = remote_;
            version_ = head.version() == 10 ? 10 : 11;
            close_ = !head.keep_alive();
            head_ = request.method == "HEAD";
            body_.begin(*parser_, boost::beast::iequals(head[bhttp::field::expect], "100-continue"));
            // The head's fields move to the request: the parser needs only its own state
            // for the body.
            request.headers = std::move(static_cast<Fields&>(head));
            dropped_ = false;
            // "OPTIONS *" addresses the server, not a path: the engine answers it.
            if (!validTarget && !(request.method == "OPTIONS" && request.target == "*")) {
                co_await sendPlain(400, texts::kBadRequest);
                break;
            }
            {
                Context ctx(std::move(request), *this);
                co_await engine_.serve(ctx);
            }
            if (close_ || dropped_ || body_.failed()) break;
            if (!body_.done() && !co_await body_.drain()) break;
            deadline_.after(timeouts_.idle);
        }
        deadline_.stop();
        co_await lingeringClose(stream_);
    }

    asio::awaitable<std::size_t> readBody(std::span<char> buf, error_code& ec) override {
        if (dropped_) {
            ec = asio::error::not_connected;
            co_return 0;
        }
        co_return co_await body_.read(buf, ec);
    }

    void drop() override {
        dropped_ = true;
        close_ = true;
    }

    asio::awaitable<error_code> sendAnswer(const Answer& answer) override {
        // An unread body that cannot be drained closes the connection after the answer.
        if (body_.failed() || !body_.drainable()) close_ = true;
        writeAnswer(out_, AnswerHead{version_, answer.status, !close_, head_}, answer.headers, answer.fixedHeaders,
                    answer.contentType, answer.bodyText());
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) close_ = true;
        co_return ec;
    }

    asio::awaitable<bool> openStream(const Answer& answer, std::function<void()> clientLeft) override {
        // The client's further bytes are not read as requests: the connection
        // ends with the stream.
        close_ = true;
        co_return co_await streamed_.open(version_, answer, std::move(clientLeft));
    }
    asio::awaitable<bool> sendPiece(std::string_view piece) override { return streamed_.send(piece); }
    bool streamOpen() const override { return streamed_.isOpen(); }
    void cutStream() override { streamed_.cut(); }
    asio::awaitable<void> endStream() override { return streamed_.end(); }

private:
    // Reads the next request's head into parser_: within `idle` for its first
    // bytes, then within `head` for the rest. A read error (the end of the stream,
    // a reset, a limit reached) or the parser's refusal ends it.
    asio::awaitable<error_code> readHead() {
        namespace bhttp = boost::beast::http;
        bool begun = false;
        for (;;) {
            error_code ec;
            if (buffer_.size() > 0) {
                std::size_t used = parser_->put(buffer_.data(), ec);
                buffer_.consume(used);
                if (ec && ec != bhttp::error::need_more) co_return ec;
                if (parser_->is_header_done()) co_return error_code{};
                if (!begun) {
                    begun = true;
                    deadline_.after(timeouts_.head);
                }
            }
            std::size_t n = co_await stream_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, 65536)),
                                                             asio::redirect_error(asio::use_awaitable, ec));
            buffer_.commit(n);
            if (ec == asio::error::eof) {
                if (!parser_->got_some()) co_return bhttp::error::end_of_stream;
                parser_->put_eof(ec);
                co_return ec ? ec : bhttp::error::partial_message;
            }
            if (ec) co_return ec;
        }
    }

    // The server's own answers (400, 431): plain text, and the connection closes.
    asio::awaitable<void> sendPlain(unsigned status, std::string_view text) {
        close_ = true;
        writeAnswer(out_, AnswerHead{11, status, false, false}, noFields(), {}, "text/plain; charset=utf-8", text);
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
    }

    static const Fields& noFields() {
        static const Fields none;
        return none;
    }

    Stream stream_;
    const Engine& engine_;
    Timeouts timeouts_;
    Deadline deadline_;
    boost::beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::string out_;  // the bytes of the current answer, reused across requests
    RequestBody<Stream> body_;
    StreamedAnswer<Stream> streamed_;
    std::string remote_;
    unsigned version_ = 11;
    bool close_ = false;
    bool head_ = false;
    bool dropped_ = false;
};

}  // namespace http
