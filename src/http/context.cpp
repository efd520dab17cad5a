#include "http/context.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "http/percent.hpp"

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
