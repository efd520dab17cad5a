#include "http/context.hpp"

#include <boost/beast/http/field.hpp>

namespace http {

std::string Request::header(std::string_view name) const {
    auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
    if (it == headers.end()) return {};
    return std::string(it->value());
}

std::string Request::pathWithQuery() const {
    return hasQuery ? path + "?" + rawQuery : path;
}

Context::Context(Request request, Exchange& exchange, const std::vector<Handler>& chain)
    : request_(std::move(request)), exchange_(exchange), chain_(chain) {}

Context::~Context() = default;

asio::awaitable<void> Context::next() {
    while (index_ < chain_.size() && !aborted_) {
        const Handler& step = chain_[index_++];
        co_await step(*this);
    }
}

asio::awaitable<void> Context::write(unsigned status, std::string_view contentType, std::string body) {
    if (written_) co_return;
    written_ = true;
    status_ = status;
    headers_.set(boost::beast::http::field::content_type,
                 boost::beast::string_view(contentType.data(), contentType.size()));
    // Nothing more is sent for this request: the headers move into the answer.
    error_code ec = co_await exchange_.send(status_, std::move(headers_), std::move(body));
    if (ec) {
        addError(ec.message());
        abort();
    }
}

asio::awaitable<void> Context::json(unsigned status, const JsonObject& object) {
    co_await write(status, "application/json; charset=utf-8", toJson(object));
}

asio::awaitable<void> Context::writeHeaderNow() {
    if (written_) co_return;
    written_ = true;
    error_code ec = co_await exchange_.send(status_, std::move(headers_), std::string());
    if (ec) addError(ec.message());
}

void Context::dropConnection() {
    written_ = true;  // nothing more may be sent for this request
    abort();
    exchange_.drop();
}

}  // namespace http
