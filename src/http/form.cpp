#include "http/form.hpp"

#include "http/text.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace http {
namespace {

namespace beast = boost::beast;

// Beast's string_view (Boost 1.74) cannot be made from a std::string_view implicitly.
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Visible ASCII other than the separators of a header field name.
bool isHeaderNameChar(char c) { return c > 0x20 && c < 0x7F && c != ':'; }

// MIME tspecials: a backslash inside a quoted parameter value escapes one of these
// (or a double quote); before any other character it stands for itself, so that
// names such as "C:\dir" sent unescaped survive.
bool isTspecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

bool isParamNameChar(char c) {
    return c > 0x20 && c < 0x7F && !isTspecial(c);
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Parameters after a media type or disposition type: `s` starts at the first ";"
// (or is empty). Names are lowercased; values are quoted strings or plain text up
// to the next ";". Repeated names, a name without "=", an unterminated quote or
// text after a closing quote make the whole list malformed.
bool parseParams(std::string_view s, Params& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    const auto skipSpace = [&] {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    for (;;) {
        skipSpace();
        if (i == n) return true;
        if (s[i] != ';') return false;
        ++i;
        skipSpace();
        if (i == n || s[i] == ';') continue;  // trailing or doubled ";"

        const std::size_t nameStart = i;
        while (i < n && isParamNameChar(s[i])) ++i;
        if (i == nameStart) return false;
        std::string name = lowered(s.substr(nameStart, i - nameStart));
        skipSpace();
        if (i == n || s[i] != '=') return false;
        ++i;
        skipSpace();

        std::string value;
        if (i < n && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n && isTspecial(s[i])) {
                    value += s[i++];
                    continue;
                }
                value += c;
            }
            if (!closed) return false;
        } else {
            const std::size_t end = std::min(s.find(';', i), n);
            value = std::string(trimOws(s.substr(i, end - i)));
            i = end;
        }
        for (const auto& p : out)
            if (p.first == name) return false;
        out.emplace_back(std::move(name), std::move(value));
    }
}

const std::string* findParam(const Params& params, std::string_view name) {
    for (const auto& p : params)
        if (p.first == name) return &p.second;
    return nullptr;
}

// The field name of a part from its Content-Disposition value, or nullopt when
// the part is not a field: another disposition type, unparsable parameters, a
// filename parameter (a file, even with an empty name), no or an empty "name".
std::optional<std::string> fieldName(std::string_view disposition) {
    const auto semi = disposition.find(';');
    if (!beast::iequals(bsv(trimOws(disposition.substr(0, semi))), "form-data")) return std::nullopt;
    Params params;
    if (semi != std::string_view::npos && !parseParams(disposition.substr(semi), params)) return std::nullopt;
    for (const auto& p : params)
        if (p.first == "filename" || p.first.starts_with("filename*")) return std::nullopt;
    const std::string* name = findParam(params, "name");
    if (name == nullptr || name->empty()) return std::nullopt;
    return *name;
}

// Form URL decoding: "+" is a space, "%XX" a byte. Nullopt on a malformed escape.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexDigitValue(s[i + 1]);
            const int lo = hexDigitValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> FormFields::get(std::string_view name) const {
    const auto it = map_.find(name);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

bool FormFields::contains(std::string_view name) const { return map_.find(name) != map_.end(); }

bool FormFields::add(std::string name, std::string value) {
    return map_.try_emplace(std::move(name), std::move(value)).second;
}

FormReader::FormReader(std::optional<std::string_view> contentType) {
    const std::string_view ct = contentType.value_or("application/octet-stream");
    const auto semi = ct.find(';');
    const std::string type = lowered(trimOws(ct.substr(0, semi)));
    if (type == "application/x-www-form-urlencoded") {
        kind_ = Kind::UrlEncoded;
        return;
    }
    if (type != "multipart/form-data") {
        succeed();  // nothing to read, nothing to find
        return;
    }
    kind_ = Kind::Multipart;
    Params params;
    if (semi != std::string_view::npos && !parseParams(ct.substr(semi), params)) {
        fail("invalid media parameter in Content-Type");
        return;
    }
    const std::string* boundary = findParam(params, "boundary");
    if (boundary == nullptr) {
        fail("no multipart boundary param in Content-Type");
        return;
    }
    if (boundary->empty() || boundary->find_first_of("\r\n") != std::string::npos) {
        fail("invalid multipart boundary param in Content-Type");
        return;
    }
    dashBoundary_ = "--" + *boundary;
    // The first delimiter may open the body or follow a preamble line: scan for
    // "\n--boundary" as if a line end preceded the body.
    delimiter_ = "\n" + dashBoundary_;
    matched_ = phantom_ = 1;
}

const FormFields& FormReader::fields() const {
    static const FormFields none;
    return state_ == State::Done ? fields_ : none;
}

std::size_t FormReader::bufferedBytes() const {
    return pair_.capacity() + line_.capacity() + disposition_.capacity() + name_.capacity() + value_.capacity();
}

void FormReader::fail(std::optional<std::string> notice) {
    state_ = State::Failed;
    if (kind_ == Kind::Multipart) error_ = std::move(notice);
    fields_.clear();
    pair_ = std::string();
    line_ = std::string();
    disposition_ = std::string();
    name_ = std::string();
    value_ = std::string();
}

void FormReader::succeed() {
    state_ = State::Done;
    pair_ = std::string();
    line_ = std::string();
    disposition_ = std::string();
    name_ = std::string();
    value_ = std::string();
}

void FormReader::feed(std::string_view chunk) {
    if (state_ != State::Reading || chunk.empty()) return;
    if (kind_ == Kind::UrlEncoded)
        feedUrlEncoded(chunk);
    else
        feedMultipart(chunk);
}

void FormReader::finish() {
    if (state_ != State::Reading) return;
    if (kind_ == Kind::UrlEncoded) {
        takePair(pair_);
        succeed();
        return;
    }
    if (preamble_)
        fail("multipart: NextPart: EOF");
    else if (scan_ == Scan::Headers)
        fail("multipart: NextPart: unexpected EOF in part headers");
    else
        fail("multipart: unexpected EOF before the closing boundary delimiter");
}

void FormReader::abort(std::string_view reason) {
    if (state_ != State::Reading) return;
    std::string notice = "multipart: body broke off";
    if (!reason.empty()) notice.append(": ").append(reason);
    fail(std::move(notice));
}

// ---- application/x-www-form-urlencoded ----

void FormReader::feedUrlEncoded(std::string_view chunk) {
    if (chunk.size() > kUrlEncodedLimit - total_) {
        fail(std::nullopt);
        return;
    }
    total_ += chunk.size();
    for (;;) {
        const auto amp = chunk.find('&');
        if (amp == std::string_view::npos) {
            pair_.append(chunk);
            return;
        }
        if (pair_.empty()) {
            takePair(chunk.substr(0, amp));
        } else {
            pair_.append(chunk.substr(0, amp));
            takePair(pair_);
            pair_.clear();
        }
        chunk.remove_prefix(amp + 1);
    }
}

void FormReader::takePair(std::string_view pair) {
    if (pair.empty() || pair.find(';') != std::string_view::npos) return;
    const auto eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq));
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return;
    fields_.add(std::move(*name), std::move(*value));
}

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
                    fail("multipart: NextPart: part headers too large");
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
        fail("multipart: message too large");
        return;
    }
    if (part_ == Part::Field) value_.append(bytes);
}

void FormReader::notDelimiter(std::string_view consumed) {
    emitContent(std::string_view(delimiter_).substr(phantom_));
    emitContent(consumed);
    matched_ = phantom_ = 0;
    scan_ = Scan::Body;
}

void FormReader::badDelimiterLine() {
    if (!preamble_) {
        fail("multipart: malformed boundary delimiter line");
        return;
    }
    // In the preamble a line that only looks like a delimiter is preamble text.
    matched_ = phantom_ = 0;
    scan_ = Scan::Body;
}

void FormReader::endPart() {
    if (preamble_) return;
    if (part_ == Part::Field) fields_.add(std::move(name_), std::move(value_));
    name_ = std::string();
    value_ = std::string();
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
            fail("multipart: NextPart: malformed MIME header initial line");
            return;
        }
        if (lastWasDisposition_) {
            disposition_ += ' ';
            disposition_.append(trimOws(line));
        }
        return;
    }
    const auto colon = line.find(':');
    bool valid = colon != std::string_view::npos && colon > 0;
    for (std::size_t k = 0; valid && k < colon; ++k) valid = isHeaderNameChar(line[k]);
    if (!valid) {
        fail("multipart: NextPart: malformed MIME header line");
        return;
    }
    sawHeader_ = true;
    lastWasDisposition_ = false;
    if (!haveDisposition_ && beast::iequals(bsv(line.substr(0, colon)), "content-disposition")) {
        disposition_.assign(trimOws(line.substr(colon + 1)));
        haveDisposition_ = lastWasDisposition_ = true;
    }
}

void FormReader::startContent() {
    part_ = Part::Skip;
    if (haveDisposition_) {
        if (auto name = fieldName(disposition_)) {
            if (fields_.contains(*name)) {
                part_ = Part::Repeat;
            } else {
                part_ = Part::Field;
                name_ = std::move(*name);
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
