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

// Replaces `out` with the head of a streamed answer: the status line, `headers`,
// Date, and for HTTP/1.1 "Transfer-Encoding: chunked"; an HTTP/1.0 answer has no
// length and ends when the connection closes.
void writeStreamHead(std::string& out, unsigned version, unsigned status, const Fields& headers,
                     std::string_view fixedHeaders, std::string_view contentType);
// Replaces `out` with one piece of a streamed answer: a chunk for HTTP/1.1, the
// bytes as they are for HTTP/1.0.
void writeStreamPiece(std::string& out, unsigned version, std::string_view piece);
// The chunk that ends a chunked answer.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The Date header's value, formatted once per second and thread.
const std::string& httpDate();

}  // namespace http
