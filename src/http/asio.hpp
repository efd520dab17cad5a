// Asio and Beast as the HTTP layer uses them. <utility> must come before Asio's
// coroutine support with g++ 12.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/fields.hpp>

namespace http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using Fields = boost::beast::http::fields;
}  // namespace http
