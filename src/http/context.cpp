#include "http/context.hpp"

#include <algorithm>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "http/form.hpp"
#include "http/debug_notice.hpp"
#include "http/percent.hpp"
#include "http/texts.hpp"

namespace http {
namespace {

std::string_view originPath(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() &&
            boost::beast::iequals(boost::beast::string_view(target.data(), scheme.size()),
                                  boost::beast::string_view(scheme.data(), scheme.size()))) {
            auto rest = target.substr(scheme.size());
            auto slash = rest.find_first_of("/?");
            if (slash == std::string_view::npos) return "/";
            return rest.substr(slash);
        }
    }
    return target;
}

}  // namespace

bool Request::setTarget(std::string_view requestTarget) {
    target = std::string(requestTarget);
    std::string_view origin = originPath(requestTarget);
    auto q = origin.find('?');
    hasQuery = q != std::string_view::npos;
    rawQuery = hasQuery ? std::string(origin.substr(q + 1)) : std::string();
    std::optional<std::string> decoded = percentDecode(origin.substr(0, q));
    if (!decoded || decoded->empty() || decoded->front() != '/') return false;
    path = std::move(*decoded);
    return true;
}

std::string_view Request::header(std::string_view name) const {
    auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
    if (it == headers.end()) return {};
    return std::string_view(it->value().data(), it->value().size());
}

std::string Request::pathWithQuery() const { return hasQuery ? path + "?" + rawQuery : path; }

Context::Context(Request request, Exchange& exchange)
    : request_(std::move(request)), exchange_(exchange), started_(std::chrono::steady_clock::now()) {}

Context::~Context() = default;

void Context::write(unsigned status, std::string_view contentType, std::string body) {
    if (written_) return;
    written_ = true;
    status_ = status;
    answer_.status = status;
    answer_.contentType = contentType;
    answer_.body = std::move(body);
}

void Context::writeFixed(unsigned status, std::string_view contentType, std::string_view body) {
    if (written_) return;
    write(status, contentType, std::string());
    answer_.fixedBody = body;
}

void Context::json(unsigned status, const JsonObject& object) {
    write(status, "application/json; charset=utf-8", toJson(object));
}

void Context::writeHeaderNow() {
    if (written_) return;
    written_ = true;
    answer_.status = status_;
}

asio::awaitable<bool> Context::startStream(unsigned status, std::string_view contentType,
                                           std::function<void()> clientLeft) {
    if (written_) co_return false;
    if (!exchange_.admitStream()) {
        JsonObject body{{"code", std::int64_t{503}}, {"error", std::string(texts::kTooManyStreams)}};
        json(503, body);
        co_return false;
    }
    written_ = true;
    streaming_ = true;
    // A stream lives long, and needs nothing of its head past the checks that
    // let it start: its fields go (the request line stays for the log).
    request_.headers = Fields();
    status_ = status;
    answer_.status = status;
    answer_.contentType = contentType;
    co_return co_await exchange_.openStream(answer_, std::move(clientLeft));
}

asio::awaitable<bool> Context::send(std::string_view piece) {
    if (!streaming_) co_return false;
    co_return co_await exchange_.sendPiece(piece);
}

void Context::cutStream(std::string reason) {
    if (!streamOpen()) return;
    addError(std::move(reason));
    exchange_.cutStream();
}

void Context::dropConnection() {
    written_ = true;  // nothing more may be sent for this request
    dropped_ = true;
    abort();
    exchange_.drop();
}

bool Context::formOverLimit() const { return form_ && form_->overLimit(); }

asio::awaitable<std::optional<Context::FormValue>> Context::postForm(std::string_view name, std::size_t keep) {
    if (!form_) {
        std::optional<std::string_view> contentType;
        auto it = request_.headers.find(boost::beast::http::field::content_type);
        if (it != request_.headers.end()) contentType = std::string_view(it->value().data(), it->value().size());
        form_ = std::make_unique<FormReader>(contentType, FormKeep{{std::string(name)}, keep});
        std::vector<char> buffer(std::size_t{64} * 1024);
        std::uint64_t received = 0;
        error_code ec;
        while (form_->wantsBody()) {
            std::size_t n = co_await exchange_.readBody(buffer, ec);
            received += n;
            if (n > 0) form_->feed(std::string_view(buffer.data(), n));
            if (ec) {
                form_->abort(ec.message());
            } else if (n == 0) {
                form_->finish();
                break;
            }
        }
        // The form's outcome may be fixed before the body's end (a closing
        // delimiter, a media type without fields): a short rest is read too, so
        // that a body that breaks off there is not taken for a whole one.
        for (std::uint64_t tail = 0; !ec && tail < kBodyTailLimit;) {
            const std::size_t want = std::min<std::uint64_t>(buffer.size(), kBodyTailLimit - tail);
            std::size_t n = co_await exchange_.readBody(std::span<char>(buffer.data(), want), ec);
            if (n == 0 && !ec) break;  // the body's end
            received += n;
            tail += n;
        }
        if (ec) cutOff_ = BodyCutOff{received, answerableAfterCutOff(ec), bodyRefusedBy(ec)};
        if (auto error = form_->multipartError()) debugNotice(texts::multipartNotice(*error));
    }
    std::optional<FormValue> field;
    if (std::optional<std::string> kept = form_->get(name)) {
        const std::size_t length = form_->fields().length(name).value_or(kept->size());
        field = FormValue{std::move(*kept), length};
    }
    co_return field;
}

asio::awaitable<Context::RawBody> Context::rawBody(std::size_t keep) {
    RawBody body;
    std::vector<char> buffer(std::size_t{64} * 1024);
    error_code ec;
    const std::uint64_t most = std::uint64_t{keep} + kBodyTailLimit;
    for (;;) {
        if (body.length >= most) {
            body.over = true;  // the rest is left to the session (drained or the connection closed)
            break;
        }
        const std::size_t want = std::min<std::uint64_t>(buffer.size(), most - body.length);
        std::size_t n = co_await exchange_.readBody(std::span<char>(buffer.data(), want), ec);
        if (n == 0 && !ec) break;
        const std::size_t kept = std::min<std::uint64_t>(n, keep - std::min<std::uint64_t>(keep, body.length));
        body.bytes.append(buffer.data(), kept);
        body.length += n;
        if (ec) {
            cutOff_ = BodyCutOff{body.length, answerableAfterCutOff(ec), bodyRefusedBy(ec)};
            break;
        }
    }
    co_return body;
}

void Context::watchClient(std::function<void()> clientLeft) { exchange_.watchClient(std::move(clientLeft)); }

asio::awaitable<void> Context::unwatchClient() { co_await exchange_.unwatchClient(); }

}  // namespace http
