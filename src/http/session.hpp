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
//
// Memory (head_limits.hpp): the read buffer holds at most a head and a read's
// worth; a head past its bytes or its fields gets 431, and the buffer gives back
// what a large head took once it is parsed. An event stream keeps the head's
// request line only. With an admission (admission.hpp), the connection tells it
// what it is doing and closes when it is asked to make room.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "http/admission.hpp"
#include "http/answer.hpp"
#include "http/deadline.hpp"
#include "http/engine.hpp"
#include "http/exchange.hpp"
#include "http/head_limits.hpp"
#include "http/linger.hpp"
#include "http/request_body.hpp"
#include "http/stream.hpp"
#include "http/streamed_answer.hpp"
#include "http/texts.hpp"
#include "http/timeouts.hpp"

namespace http {

// A head whole, and one read past it.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit + 65536;
// A buffer grown past this by a large head is given back once the head is parsed.
inline constexpr std::size_t kReadBufferKept = 65536;

template <class Stream>
class Session final : public Exchange {
public:
    Session(Stream stream, const Engine& engine, const Timeouts& timeouts = {})
        : stream_(std::move(stream)),
          engine_(engine),
          timeouts_(timeouts),
          deadline_(stream_.get_executor(), [this] { cancelReads(stream_); }),
          buffer_(kReadBufferLimit),
          body_(stream_, buffer_, deadline_, timeouts.bodyStall),
          streamed_(stream_, out_) {}

    Stream& stream() { return stream_; }

    // Reports to `admission` as connection `id` from now on (before run()).
    void admit(Admission& admission, Admission::Id id) {
        admission_ = &admission;
        id_ = id;
    }

    // Closes the connection at once if it is waiting for a request or reading a
    // head (the admission makes room); one serving a request goes on. On the
    // connection's executor.
    void evict() {
        if (!waiting_) return;
        evicted_ = true;
        closeStream(stream_);
    }

    asio::awaitable<void> run() {
        namespace bhttp = boost::beast::http;
        remote_ = peerAddress(stream_);
        deadline_.after(timeouts_.idle);
        for (;;) {
            parser_.emplace();
            parser_->header_limit(kHeaderLimit);
            parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are streamed on demand
            // A new connection counts as an unfinished head from its accept.
            if (admission_ != nullptr && served_) admission_->idle(id_);
            waiting_ = true;
            error_code ec = co_await readHead();
            waiting_ = false;
            deadline_.clear();
            if (admission_ != nullptr && !evicted_) admission_->busy(id_);
            if (evicted_) break;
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
            body_.begin(*parser_, boost::beast::iequals(head[bhttp::field::expect], "100-continue"),
                        kHeaderLimit - std::min<std::size_t>(scan_.bytes(), kHeaderLimit),
                        kFieldLimit - std::min(scan_.fields(), kFieldLimit));
            // The head's fields move to the request: the parser needs only its own state
            // for the body. The target was copied above: its bytes leave the fields.
            head.target({});
            request.headers = std::move(static_cast<Fields&>(head));
            if (buffer_.capacity() > kReadBufferKept && buffer_.size() <= kReadBufferKept) buffer_.shrink_to_fit();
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
            co_await unwatchClient();
            served_ = true;
            if (close_ || dropped_ || body_.failed()) break;
            if (!body_.done() && !co_await body_.drain()) break;
            deadline_.after(timeouts_.idle);
        }
        deadline_.stop();
        if (admission_ != nullptr) admission_->leave(id_);
        if (evicted_) co_return;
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

    // The watch reads into the request buffer, so that what it brings stays
    // for the next request; it needs the body read to its end and nothing
    // buffered past it (bytes there already: the client is not gone, or not
    // only gone).
    void watchClient(std::function<void()> clientLeft) override {
        if (watching_ || !body_.done() || buffer_.size() > 0) return;
        watching_ = true;
        clientLeft_ = std::move(clientLeft);
        stream_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, 65536)),
                                [this](const error_code& ec, std::size_t n) {
                                    buffer_.commit(n);
                                    watching_ = false;
                                    if (watchEnded_ != nullptr) watchEnded_->cancel();
                                    std::function<void()> left = std::move(clientLeft_);
                                    clientLeft_ = nullptr;
                                    if (!ec || ec == asio::error::operation_aborted) return;
                                    close_ = true;
                                    if (left) left();
                                });
    }

    asio::awaitable<void> unwatchClient() override {
        clientLeft_ = nullptr;
        if (!watching_) co_return;
        cancelReads(stream_);
        asio::steady_timer ended(stream_.get_executor());
        ended.expires_at(asio::steady_timer::time_point::max());
        watchEnded_ = &ended;
        error_code ec;
        while (watching_) co_await ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        watchEnded_ = nullptr;
    }

    bool admitStream() override { return admission_ == nullptr || admission_->stream(id_); }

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
    // a reset, a limit reached) or the parser's refusal ends it. The head's bytes
    // and lines are counted as they arrive: the parser's own limit sees only
    // the part it has not parsed yet, so a head sent in pieces could pass it.
    asio::awaitable<error_code> readHead() {
        namespace bhttp = boost::beast::http;
        bool begun = false;
        scan_.reset();
        // What the buffer holds already (a pipelined request) arrived for this head.
        std::size_t arrived = buffer_.size();
        for (;;) {
            error_code ec;
            if (buffer_.size() > 0) {
                const auto data = buffer_.data();
                const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
                const HeadScan::Outcome outcome = scan_.scan(bytes.substr(bytes.size() - arrived));
                if (outcome == HeadScan::Outcome::TooLarge || outcome == HeadScan::Outcome::TooManyFields)
                    co_return bhttp::error::header_limit;
                std::size_t used = parser_->put(data, ec);
                buffer_.consume(used);
                if (ec && ec != bhttp::error::need_more) co_return ec;
                if (parser_->is_header_done()) co_return error_code{};
                if (!begun) {
                    begun = true;
                    deadline_.after(timeouts_.head);
                }
                if (admission_ != nullptr) admission_->head(id_, scan_.bytes());
            }
            arrived = co_await stream_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, 65536)),
                                                       asio::redirect_error(asio::use_awaitable, ec));
            buffer_.commit(arrived);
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
        static const Fields kNone;
        return kNone;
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
    HeadScan scan_;
    // The client watch while a handler waits (watchClient).
    bool watching_ = false;
    std::function<void()> clientLeft_;
    asio::steady_timer* watchEnded_ = nullptr;
    std::string remote_;
    Admission* admission_ = nullptr;
    Admission::Id id_ = 0;
    bool waiting_ = false;  // for a request, or reading its head
    bool evicted_ = false;
    bool served_ = false;  // a request was served: waiting for the next is idle
    unsigned version_ = 11;
    bool close_ = false;
    bool head_ = false;
    bool dropped_ = false;
};

}  // namespace http
