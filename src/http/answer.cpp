#include "http/answer.hpp"

#include <ctime>

#include <boost/beast/http/status.hpp>

#include "platform/platform.hpp"
#include "text/hex.hpp"

namespace http {

const std::string& httpDate() {
    thread_local std::time_t formattedAt = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != formattedAt) {
        std::tm t = platform::utcTime(now);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &t);
        text = buf;
        formattedAt = now;
    }
    return text;
}

namespace {

// The status line, the header lines, the fixed header lines, Content-Type (unless
// empty) and Date.
void writeHead(std::string& out, unsigned version, unsigned status, const Fields& headers,
               std::string_view fixedHeaders, std::string_view contentType) {
    out.clear();
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& field : headers) {
        out.append(field.name_string().data(), field.name_string().size());
        out += ": ";
        out.append(field.value().data(), field.value().size());
        out += "\r\n";
    }
    out += fixedHeaders;
    if (!contentType.empty()) {
        out += "Content-Type: ";
        out += contentType;
        out += "\r\n";
    }
    out += "Date: ";
    out += httpDate();
    out += "\r\n";
}

}  // namespace

void writeStreamHead(std::string& out, unsigned version, unsigned status, const Fields& headers,
                     std::string_view fixedHeaders, std::string_view contentType) {
    writeHead(out, version, status, headers, fixedHeaders, contentType);
    if (version != 10) out += "Transfer-Encoding: chunked\r\n";
    out += "\r\n";
}

void writeStreamPiece(std::string& out, unsigned version, std::string_view piece) {
    out.clear();
    if (version != 10) {
        text::appendHexNumber(out, piece.size());
        out += "\r\n";
    }
    out.append(piece.data(), piece.size());
    if (version != 10) out += "\r\n";
}

void writeAnswer(std::string& out, const AnswerHead& head, const Fields& headers, std::string_view fixedHeaders,
                 std::string_view contentType, std::string_view body) {
    const bool bodyless = head.status < 200 || head.status == 204 || head.status == 304;
    const bool withBody = !bodyless && !head.head;
    writeHead(out, head.version, head.status, headers, fixedHeaders, contentType);
    if (!bodyless) {
        out += "Content-Length: ";
        out += std::to_string(body.size());
        out += "\r\n";
    }
    // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
    if (head.version == 10 ? head.keepAlive : !head.keepAlive)
        out += head.keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (withBody) out.append(body.data(), body.size());
}

}  // namespace http
