#include "http/texts.hpp"

#include "text/quote.hpp"

namespace http::texts {

std::string movedPermanently(std::string_view location) {
    return "<a href=\"" + std::string(location) + "\">Moved Permanently</a>.\n\n";
}

std::string redirectNotice(unsigned status, std::string_view from, std::string_view to) {
    // The path is decoded and the query as received: either may carry controls.
    return "redirecting request " + std::to_string(status) + ": " + text::escapeControls(from) + " --> " +
           text::escapeControls(to);
}

std::string originNotAllowed(std::string_view origin) { return "origin not allowed: " + std::string(origin); }

std::string hostNotAllowed(std::string_view host) { return "host not allowed: " + std::string(host); }

std::string bodyBrokeOff(std::string_view reason) {
    std::string text = "multipart: body broke off";
    if (!reason.empty()) text.append(": ").append(reason);
    return text;
}

std::string multipartNotice(std::string_view error) {
    return "error on parse multipart form array: " + std::string(error);
}

std::string recovered(std::string_view timestamp) {
    return "[Recovery] " + std::string(timestamp) + " recovered from a failure in a request step:\n";
}

std::string escapedFailure(std::string_view what) {
    return "http: connection ended by an escaped failure: " + text::quote(what);
}

std::string acceptFailed(std::string_view address, std::string_view error) {
    return "accept tcp " + std::string(address) + ": accept: " + std::string(error);
}

std::string acceptRetry(std::string_view text, std::string_view delay) {
    return "http: Accept error: " + std::string(text) + "; retrying in " + std::string(delay);
}

std::string listenFailed(std::string_view address, std::string_view why) {
    return "listen tcp " + std::string(address) + ": " + std::string(why);
}

}  // namespace http::texts
