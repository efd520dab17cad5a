// Form reading for the request context: the body is streamed into the form reader
// on the first access, and only as far as the reader wants it.
#include <vector>

#include <boost/beast/http/field.hpp>

#include "http/context.hpp"
#include "http/form.hpp"
#include "http/mode.hpp"

namespace http {

asio::awaitable<std::optional<std::string>> Context::postForm(std::string_view name) {
    if (!form_) {
        std::optional<std::string_view> contentType;
        auto it = request_.headers.find(boost::beast::http::field::content_type);
        if (it != request_.headers.end()) contentType = std::string_view(it->value().data(), it->value().size());
        form_ = std::make_shared<FormReader>(contentType);
        std::vector<char> buffer(64 * 1024);
        while (form_->wantsBody()) {
            error_code ec;
            std::size_t n = co_await exchange_.readBody(buffer, ec);
            if (n > 0) form_->feed(std::string_view(buffer.data(), n));
            if (ec) {
                form_->abort(ec.message());
            } else if (n == 0) {
                form_->finish();
            }
        }
        if (auto error = form_->multipartError()) debugNotice("error on parse multipart form array: " + *error);
    }
    co_return form_->get(name);
}

}  // namespace http
