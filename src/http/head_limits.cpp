#include "http/head_limits.hpp"

#include <algorithm>

namespace http {

HeadScan::Outcome HeadScan::scan(std::string_view arrived) {
    for (char c : arrived) {
        if (whole_) break;
        ++seen_;
        if (c != '\n') {
            lineIsCr_ = lineLength_ == 0 && c == '\r';
            ++lineLength_;
            continue;
        }
        const bool empty = lineLength_ == 0 || (lineLength_ == 1 && lineIsCr_);
        lineLength_ = 0;
        lineIsCr_ = false;
        // Empty lines before the request line are passed over (RFC 9112
        // section 2.2); one after it ends the head.
        if (empty && lines_ == 0) continue;
        if (empty) {
            whole_ = true;
            break;
        }
        if (++lines_ > kFieldLimit + 1) return Outcome::TooManyFields;
    }
    if (whole_) return Outcome::Whole;
    return seen_ > kHeaderLimit ? Outcome::TooLarge : Outcome::More;
}

bool framingOverBound(std::string_view pending, std::size_t trailerRoom, std::size_t fieldRoom) {
    // The line end after the previous chunk's data, when the parser has not
    // taken it yet.
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    const std::size_t end = pending.find('\n');
    if (end == std::string_view::npos) return pending.size() > kChunkLineLimit;  // the chunk line, not yet whole
    if (end + 1 > kChunkLineLimit) return true;
    // A whole line and still waiting: the last chunk's, and the trailer follows.
    const std::string_view trailer = pending.substr(end + 1);
    return trailer.size() > trailerRoom ||
           static_cast<std::size_t>(std::count(trailer.begin(), trailer.end(), '\n')) > fieldRoom + 1;
}

}  // namespace http
