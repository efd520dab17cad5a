#include "http/form.hpp"

#include <utility>

#include "http/form_parameters.hpp"
#include "text/ascii.hpp"
#include "text/list.hpp"

namespace http {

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
    const std::string type = text::toLower(text::trimBlanks(ct.substr(0, semi)));
    if (type == "application/x-www-form-urlencoded") {
        kind_ = Kind::UrlEncoded;
        return;
    }
    if (type != "multipart/form-data") {
        succeed();  // nothing to read, nothing to find
        return;
    }
    kind_ = Kind::Multipart;
    MediaParams params;
    if (semi != std::string_view::npos && !parseMediaParams(ct.substr(semi), params)) {
        fail("invalid media parameter in Content-Type");
        return;
    }
    const std::string* boundary = findMediaParam(params, "boundary");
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

void FormReader::failOverLimit(std::optional<std::string> notice) {
    overLimit_ = true;
    fail(std::move(notice));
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

}  // namespace http
