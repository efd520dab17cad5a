// Streaming reader of form bodies: "application/x-www-form-urlencoded" and
// "multipart/form-data". The body is pushed in chunks of any size as it arrives;
// the result does not depend on how it was cut.
//
// A reader keeps the fields it is asked for (FormKeep): the other pairs and parts
// are decided on by their names and skipped as they stream, and of an asked
// field's value only the first FormKeep::valueBytes are kept, the rest counted
// (FormFields::length). A reader made without FormKeep keeps every field whole.
// The rules below hold for every field that is kept.
//
// Outcome rules:
//  - Media type: the Content-Type value up to its first ";", trimmed, compared
//    without regard to case. No header counts as "application/octet-stream".
//    Other media types yield no fields and need no body.
//  - URL-encoded: at most kUrlEncodedLimit bytes; a longer body yields no fields.
//    Pairs split at "&"; a pair holding ";" or an empty pair is skipped; name and
//    value split at the first "="; "+" is a space, "%XX" a byte; a pair with a
//    malformed "%" escape is skipped, the others stay. Names are decoded as they
//    stream and a pair is skipped as soon as its name can no longer be one asked
//    for; a kept value's escapes are checked to its end, past what is kept.
//  - Multipart: a part whose Content-Disposition is "form-data" with a non-empty
//    "name" and no "filename" (or "filename*") parameter is a field whose value
//    is the part's content. A part with a filename parameter, even an empty one,
//    is a file: its content is skipped as it streams and never held. Parts
//    without a usable disposition (absent, another type, no name, unparsable
//    parameters) are skipped too. Content-Transfer-Encoding is not applied.
//    The whole body yields no fields, with a text for multipartError(), when the
//    boundary parameter is missing, a part or delimiter line is malformed, the
//    values of all field parts add up to more than kMultipartValueLimit (a count:
//    values of fields not asked for, repeated ones and what is past a kept
//    value's first bytes are counted as they stream, never held), part headers
//    exceed their limits, or the body ends before the closing delimiter.
//    A preamble before the first delimiter and an epilogue after the closing one
//    are ignored. The line ending (CRLF or bare LF) is taken from the first
//    delimiter line; header lines may end either way.
//  - A body that breaks off (abort()) yields no fields.
//  - A field that occurs more than once keeps its first value: that of the first
//    pair of its name without a ";" or a malformed escape, or of the first field
//    part of its name, however long the value.
//
// Memory: besides the values kept (at most FormKeep::valueBytes each), the reader
// holds the name of the current URL-encoded pair while it can still be one asked
// for, or one header line of the current multipart part; skipped pairs, file
// content, fields not asked for and the boundary search hold nothing. (A reader
// that keeps every field holds every name and value whole.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

inline constexpr std::uint64_t kUrlEncodedLimit = 10485760;       // 10 MiB
inline constexpr std::uint64_t kMultipartValueLimit = 44040192;   // 32 MiB allowance + 10 MiB
inline constexpr std::size_t kPartHeaderLimit = 16384;            // one part's header block
inline constexpr std::uint64_t kPartHeadersTotalLimit = 1048576;  // all header blocks of a body

// The fields a reader keeps: those of these names, each value's first
// `valueBytes` bytes (a route keeps what it can use, and learns a longer value's
// length from FormFields::length).
struct FormKeep {
    std::vector<std::string> names;
    std::size_t valueBytes = 0;
};

// Form fields by name, first occurrence only. Names and values are bytes as received.
class FormFields {
public:
    using Map = std::map<std::string, std::string, std::less<>>;

    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const;
    bool empty() const { return map_.empty(); }
    std::size_t size() const { return map_.size(); }
    const Map& all() const { return map_; }
    // The length of a field's value as sent: more than get(name)'s size when only
    // its first bytes were kept. Nullopt when there is no such field.
    std::optional<std::size_t> length(std::string_view name) const;

    // Adds the field unless the name is already there; true when added. `length`
    // is the value's length as sent, when `value` holds only its first bytes.
    bool add(std::string name, std::string value, std::optional<std::size_t> length = std::nullopt);
    void clear() {
        map_.clear();
        cutLengths_.clear();
    }

private:
    Map map_;
    std::map<std::string, std::size_t, std::less<>> cutLengths_;  // only the values kept in part
};

class FormReader {
public:
    // The raw Content-Type header value, or nullopt when the request has none.
    // This reader keeps every field whole.
    explicit FormReader(std::optional<std::string_view> contentType);
    // A reader that keeps only what `keep` asks for.
    FormReader(std::optional<std::string_view> contentType, FormKeep keep);

    // True while more body can still change the outcome. False from the start for
    // media types without fields, and as soon as the outcome is fixed (a limit
    // exceeded, a malformed body, the closing delimiter seen): the caller may
    // stop reading then.
    bool wantsBody() const { return state_ == State::Reading; }

    // The next piece of the body. Ignored once the outcome is fixed.
    void feed(std::string_view chunk);

    // The whole body has been fed.
    void finish();

    // The body broke off (connection closed or failed early); `reason` is the
    // transport's error text, if any, for the multipart notice.
    void abort(std::string_view reason = {});

    // True once the outcome is fixed, whether with fields or without.
    bool done() const { return state_ != State::Reading; }

    // The fields once the body was read successfully; empty before and on failure.
    const FormFields& fields() const;

    // Shorthand for fields().get(name).
    std::optional<std::string> get(std::string_view name) const { return fields().get(name); }

    // Why a body declared as multipart/form-data yielded no fields, for the
    // notice "error on parse multipart form array: %v". Nullopt otherwise.
    std::optional<std::string> multipartError() const { return error_; }

    // True when the body yielded no fields because it passed one of the size
    // limits above (URL-encoded body, multipart values or part headers): the
    // caller did send fields, too many bytes of them to read.
    bool overLimit() const { return overLimit_; }

    // Bytes allocated for parsing besides the completed fields: the name and
    // value of the URL-encoded pair being read, the current header line and
    // Content-Disposition, the name and value of the field part being read. For
    // tests of the memory bound.
    std::size_t bufferedBytes() const;

private:
    enum class Kind { None, UrlEncoded, Multipart };
    enum class State { Reading, Done, Failed };
    // URL-encoded pair states.
    enum class Pair {
        Name,   // decoding the name, which may still be one to keep
        Value,  // decoding the value of a field to keep
        Skip,   // not kept, or already malformed: passed over up to the next "&"
    };
    // Multipart scanner states.
    enum class Scan {
        Body,        // looking for the delimiter in the preamble or in part content
        AfterMatch,  // delimiter text matched, deciding on the byte after it
        AfterDash,   // ... after one "-"
        LineSpace,   // delimiter line: optional spaces/tabs before the line end
        LineCr,      // delimiter line: "\r" seen, "\n" expected
        Headers,     // part header lines
    };
    // Count: a field not asked for or already taken, its value counted towards
    // kMultipartValueLimit and not kept.
    enum class Part { Skip, Field, Count };

    void fail(std::optional<std::string> notice);
    void failOverLimit(std::optional<std::string> notice);
    void succeed();
    void dropBuffers();

    // Whether a field of this name is still to be kept: asked for (or every
    // field is) and not taken yet. `complete` false: whether a name that starts
    // so still could be.
    bool wanted(std::string_view name, bool complete) const;

    void feedUrlEncoded(std::string_view chunk);
    void pairByte(char byte);
    void endName();
    void endPair();
    void skipPair();

    void feedMultipart(std::string_view in);
    void emitContent(std::string_view bytes);
    void endPart();
    void startHeaders(std::string_view newline);
    void notDelimiter(std::string_view consumed);
    void badDelimiterLine();
    void headerLine(std::string_view line);
    void startContent();

    Kind kind_ = Kind::None;
    State state_ = State::Reading;
    std::optional<std::vector<std::string>> keepNames_;  // nullopt: every field
    std::size_t keepBytes_ = SIZE_MAX;
    FormFields fields_;
    std::optional<std::string> error_;
    bool overLimit_ = false;

    // The field being read, of either kind: its name, its kept bytes, its length.
    std::string name_;
    std::string value_;
    std::size_t valueLength_ = 0;

    // URL-encoded
    std::uint64_t total_ = 0;
    Pair pair_ = Pair::Name;
    bool pairStarted_ = false;  // a byte of the pair seen: an empty pair is skipped
    int escapeDigits_ = 0;      // hex digits still due after a "%"
    int escapeHigh_ = 0;        // the first one's value

    // Multipart
    std::string dashBoundary_;  // "--" + boundary
    std::string delimiter_;     // line end + dashBoundary_; "\n" + dashBoundary_ before the first part
    std::size_t matched_ = 0;   // bytes of delimiter_ matched so far
    std::size_t phantom_ = 0;   // leading bytes of that match that were implied, not received
    Scan scan_ = Scan::Body;
    bool preamble_ = true;
    std::string line_;  // header line being read
    std::size_t headerBytes_ = 0;
    std::uint64_t headersTotal_ = 0;
    std::string disposition_;  // first Content-Disposition value of the part
    bool haveDisposition_ = false;
    bool sawHeader_ = false;
    bool lastWasDisposition_ = false;
    Part part_ = Part::Skip;
    std::uint64_t valueBytes_ = 0;  // of all field parts so far, for kMultipartValueLimit
};

}  // namespace http
