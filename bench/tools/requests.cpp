#include "requests.hpp"

namespace bench {

std::string getRequest(std::string_view target, std::string_view host, std::string_view extraHeaders) {
    std::string r = "GET ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n").append(extraHeaders).append("\r\n");
    return r;
}

std::string preflightRequest(std::string_view target, std::string_view host) {
    std::string r = "OPTIONS ";
    r.append(target)
        .append(" HTTP/1.1\r\nHost: ")
        .append(host)
        .append("\r\nOrigin: http://page.example\r\nAccess-Control-Request-Method: POST\r\n\r\n");
    return r;
}

std::string formPost(std::string_view target, std::string_view host, std::string_view body,
                     std::string_view extraHeaders) {
    std::string r = "POST ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host);
    r.append("\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
    r.append(std::to_string(body.size())).append("\r\n").append(extraHeaders).append("\r\n").append(body);
    return r;
}

std::string multipartPost(std::string_view target, std::string_view host, std::string_view field,
                          std::string_view value, std::string_view extraHeaders) {
    const std::string boundary = "----benchBoundary7MA4YWxkTrZu0gW";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body.append(field).append("\"\r\n\r\n").append(value).append("\r\n--" + boundary + "--\r\n");
    std::string r = "POST ";
    r.append(target).append(" HTTP/1.1\r\nHost: ").append(host);
    r.append("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: ");
    r.append(std::to_string(body.size())).append("\r\n").append(extraHeaders).append("\r\n").append(body);
    return r;
}

}  // namespace bench
