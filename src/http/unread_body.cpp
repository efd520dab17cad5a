#include "http/unread_body.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

namespace http {

bool bodyRefusedBy(const error_code& ec) {
    namespace bhttp = boost::beast::http;
    return ec.category() == bhttp::make_error_code(bhttp::error::partial_message).category() &&
           ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream;
}

bool answerableAfterCutOff(const error_code& ec) {
    namespace bhttp = boost::beast::http;
    return ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
           ec == asio::error::timed_out || bodyRefusedBy(ec);
}

}  // namespace http
