// Every text the HTTP room gives its user: the refusals and fixed answers sent
// to clients, the form reader's errors, and the console's failure and notice
// lines. Kept in one place so that the wording can be read, and changed, as a
// whole.
#pragma once

#include <string>
#include <string_view>

namespace http::texts {

// ---- answers ----
inline constexpr std::string_view kNotFound = "404 page not found";
// A request head that cannot be read, or whose target is no path.
inline constexpr std::string_view kBadRequest = "400 Bad Request";
inline constexpr std::string_view kHeaderFieldsTooLarge = "431 Request Header Fields Too Large";
// The "error" of the 503 answer to an event stream past the server's share.
inline constexpr std::string_view kTooManyStreams = "too many event streams";
// The body of a GET's trailing-slash redirect; `location` HTML-escaped.
std::string movedPermanently(std::string_view location);
// redirecting request STATUS: FROM --> TO (the debug notice of a redirect), FROM
// and TO with their console controls escaped (text::escapeControls)
std::string redirectNotice(unsigned status, std::string_view from, std::string_view to);

// ---- refusals of the access checks (the "error" of a 403) ----
// origin not allowed: ORIGIN ("null" for a cross-site request without one)
std::string originNotAllowed(std::string_view origin);
// host not allowed: HOST
std::string hostNotAllowed(std::string_view host);

// ---- the form reader's errors ----
inline constexpr std::string_view kInvalidMediaParameter = "invalid media parameter in Content-Type";
inline constexpr std::string_view kNoBoundary = "no multipart boundary param in Content-Type";
inline constexpr std::string_view kInvalidBoundary = "invalid multipart boundary param in Content-Type";
inline constexpr std::string_view kEndBeforeFirstPart = "multipart: NextPart: EOF";
inline constexpr std::string_view kEndInPartHeaders = "multipart: NextPart: unexpected EOF in part headers";
inline constexpr std::string_view kEndBeforeClosing = "multipart: unexpected EOF before the closing boundary delimiter";
inline constexpr std::string_view kPartHeadersTooLarge = "multipart: NextPart: part headers too large";
inline constexpr std::string_view kMessageTooLarge = "multipart: message too large";
inline constexpr std::string_view kMalformedDelimiter = "multipart: malformed boundary delimiter line";
inline constexpr std::string_view kMalformedInitialLine = "multipart: NextPart: malformed MIME header initial line";
inline constexpr std::string_view kMalformedHeaderLine = "multipart: NextPart: malformed MIME header line";
// multipart: body broke off[: REASON]
std::string bodyBrokeOff(std::string_view reason);
// error on parse multipart form array: ERROR (the debug notice of a failed form)
std::string multipartNotice(std::string_view error);

// ---- failures ----
// What a failure that is no exception says.
inline constexpr std::string_view kUnknownFailure = "unknown failure";
// [Recovery] TIMESTAMP recovered from a failure in a request step:
std::string recovered(std::string_view timestamp);
// http: connection ended by an escaped failure: "WHAT"
std::string escapedFailure(std::string_view what);

// ---- listening and accepting ----
// accept tcp ADDRESS: accept: ERROR
std::string acceptFailed(std::string_view address, std::string_view error);
// http: Accept error: TEXT; retrying in DELAY
std::string acceptRetry(std::string_view text, std::string_view delay);
// listen tcp ADDRESS: WHY
std::string listenFailed(std::string_view address, std::string_view why);
inline constexpr std::string_view kNotAnIpAddress = "not an IP address";

}  // namespace http::texts
