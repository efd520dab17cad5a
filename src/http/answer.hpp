// The bytes of an answer: status line, header lines, empty line and body, in one
// buffer that is sent with one write.
#pragma once

#include <string>
#include <string_view>

#include "http/asio.hpp"

namespace http {

struct AnswerHead {
    unsigned version = 11;  // 10 or 11
    unsigned status = 200;
    bool keepAlive = true;
    bool head = false;  // the answer to a HEAD request: no body follows
};

// Replaces `out` with the answer: the status line, `headers` in their order, the
// Content-Type (unless empty), Date, Content-Length (not for 1xx, 204 and 304,
// which have no body), the Connection header the keep-alive choice needs, and the
// body.
// `fixedHeaders` are header lines as they go out, each ending in CR LF.
void writeAnswer(std::string& out, const AnswerHead& head, const Fields& headers, std::string_view fixedHeaders,
                 std::string_view contentType, std::string_view body);

// The Date header's value, formatted once per second and thread.
const std::string& httpDate();

}  // namespace http
