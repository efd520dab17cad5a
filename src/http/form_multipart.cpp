// The form reader (form.hpp) for multipart/form-data bodies.
#include "http/form.hpp"

#include "http/form_parameters.hpp"
#include "http/texts.hpp"
#include "text/ascii.hpp"
#include "text/list.hpp"

namespace http {
namespace {

// Visible ASCII other than the separators of a header field name.
bool isHeaderNameChar(char c) { return c > 0x20 && c < 0x7F && c != ':'; }

}  // namespace

// ---- multipart/form-data ----
//
// A byte-driven scanner. In the preamble and in part content it looks for the
// delimiter (line end + "--" + boundary); the delimiter text starts with the only
// line-end byte it holds, so on a mismatch the partial match is plain content and
// the search restarts at the current byte. Partial matches are kept as a count,
// never as bytes, so content is passed on (or dropped, for files) as it arrives.

void FormReader::feedMultipart(std::string_view in) {
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n && state_ == State::Reading) {
        const char c = in[i];
        switch (scan_) {
            case Scan::Body: {
                if (matched_ == 0) {
                    const auto at = in.find(delimiter_[0], i);
                    const std::size_t stop = at == std::string_view::npos ? n : at;
                    emitContent(in.substr(i, stop - i));
                    i = stop;
                    if (i < n) {
                        matched_ = 1;
                        ++i;
                    }
                } else if (c == delimiter_[matched_]) {
                    ++i;
                    if (++matched_ == delimiter_.size()) scan_ = Scan::AfterMatch;
                } else {
                    // What was matched is content after all; look at `c` afresh.
                    emitContent(std::string_view(delimiter_).substr(phantom_, matched_ - phantom_));
                    matched_ = phantom_ = 0;
                }
                break;
            }
            case Scan::AfterMatch:
                if (c == '-') {
                    ++i;
                    scan_ = Scan::AfterDash;
                } else if (c == ' ' || c == '\t') {
                    ++i;
                    endPart();
                    scan_ = Scan::LineSpace;
                } else if (c == '\r') {
                    ++i;
                    endPart();
                    scan_ = Scan::LineCr;
                } else if (c == '\n') {
                    ++i;
                    endPart();
                    startHeaders("\n");
                } else {
                    notDelimiter({});  // the boundary text was the start of a longer word
                }
                break;
            case Scan::AfterDash:
                if (c == '-') {
                    // Closing delimiter: whatever follows is epilogue.
                    endPart();
                    succeed();
                    return;
                }
                notDelimiter("-");
                break;
            case Scan::LineSpace:
                if (c == ' ' || c == '\t') {
                    ++i;
                } else if (c == '\r') {
                    ++i;
                    scan_ = Scan::LineCr;
                } else if (c == '\n') {
                    ++i;
                    startHeaders("\n");
                } else {
                    badDelimiterLine();
                }
                break;
            case Scan::LineCr:
                if (c == '\n') {
                    ++i;
                    startHeaders("\r\n");
                } else {
                    badDelimiterLine();
                }
                break;
            case Scan::Headers: {
                const auto nl = in.find('\n', i);
                const std::size_t end = nl == std::string_view::npos ? n : nl;
                const std::size_t used = (nl == std::string_view::npos ? n : nl + 1) - i;
                headerBytes_ += used;
                headersTotal_ += used;
                if (headerBytes_ > kPartHeaderLimit || headersTotal_ > kPartHeadersTotalLimit) {
                    failOverLimit(std::string(texts::kPartHeadersTooLarge));
                    return;
                }
                line_.append(in.substr(i, end - i));
                i += used;
                if (nl != std::string_view::npos) {
                    std::string_view line = line_;
                    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                    headerLine(line);
                    line_.clear();
                }
                break;
            }
        }
    }
}

void FormReader::emitContent(std::string_view bytes) {
    if (preamble_ || bytes.empty() || part_ == Part::Skip) return;
    valueBytes_ += bytes.size();
    if (valueBytes_ > kMultipartValueLimit) {
        failOverLimit(std::string(texts::kMessageTooLarge));
        return;
    }
    if (part_ != Part::Field) return;
    valueLength_ += bytes.size();
    if (value_.size() < keepBytes_) value_.append(bytes.substr(0, keepBytes_ - value_.size()));
}

void FormReader::notDelimiter(std::string_view consumed) {
    emitContent(std::string_view(delimiter_).substr(phantom_));
    emitContent(consumed);
    matched_ = phantom_ = 0;
    scan_ = Scan::Body;
}

void FormReader::badDelimiterLine() {
    if (!preamble_) {
        fail(std::string(texts::kMalformedDelimiter));
        return;
    }
    // In the preamble a line that only looks like a delimiter is preamble text.
    matched_ = phantom_ = 0;
    scan_ = Scan::Body;
}

void FormReader::endPart() {
    if (preamble_) return;
    if (part_ == Part::Field) fields_.add(std::move(name_), std::move(value_), valueLength_);
    name_ = std::string();
    value_ = std::string();
    valueLength_ = 0;
    part_ = Part::Skip;
}

void FormReader::startHeaders(std::string_view newline) {
    if (preamble_) {
        // The first delimiter line fixes the line end that precedes every later delimiter.
        preamble_ = false;
        delimiter_ = std::string(newline) + dashBoundary_;
    }
    scan_ = Scan::Headers;
    line_.clear();
    headerBytes_ = 0;
    disposition_.clear();
    haveDisposition_ = sawHeader_ = lastWasDisposition_ = false;
}

void FormReader::headerLine(std::string_view line) {
    if (line.empty()) {
        startContent();
        return;
    }
    if (line[0] == ' ' || line[0] == '\t') {  // continuation of the previous header
        if (!sawHeader_) {
            fail(std::string(texts::kMalformedInitialLine));
            return;
        }
        if (lastWasDisposition_) {
            disposition_ += ' ';
            disposition_.append(text::trimBlanks(line));
        }
        return;
    }
    const auto colon = line.find(':');
    bool valid = colon != std::string_view::npos && colon > 0;
    for (std::size_t k = 0; valid && k < colon; ++k) valid = isHeaderNameChar(line[k]);
    if (!valid) {
        fail(std::string(texts::kMalformedHeaderLine));
        return;
    }
    sawHeader_ = true;
    lastWasDisposition_ = false;
    if (!haveDisposition_ && text::equalsIgnoringCase(line.substr(0, colon), "content-disposition")) {
        disposition_.assign(text::trimBlanks(line.substr(colon + 1)));
        haveDisposition_ = lastWasDisposition_ = true;
    }
}

void FormReader::startContent() {
    part_ = Part::Skip;
    if (haveDisposition_) {
        if (auto name = formFieldName(disposition_)) {
            if (wanted(*name, true)) {
                part_ = Part::Field;
                name_ = std::move(*name);
            } else {
                part_ = Part::Count;
            }
        }
    }
    disposition_.clear();
    // An empty part may be closed by a delimiter written right after the blank
    // line, without a line end of its own: count that line end as already seen.
    scan_ = Scan::Body;
    matched_ = phantom_ = delimiter_.size() - dashBoundary_.size();
}

}  // namespace http
