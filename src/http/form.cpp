#include "http/form.hpp"

#include <algorithm>
#include <utility>

#include "http/form_parameters.hpp"
#include "http/texts.hpp"
#include "text/ascii.hpp"
#include "text/list.hpp"

namespace http {

std::optional<std::string> FormFields::get(std::string_view name) const {
    const auto it = map_.find(name);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

bool FormFields::contains(std::string_view name) const { return map_.find(name) != map_.end(); }

std::optional<std::size_t> FormFields::length(std::string_view name) const {
    const auto it = map_.find(name);
    if (it == map_.end()) return std::nullopt;
    const auto cut = cutLengths_.find(name);
    return cut == cutLengths_.end() ? it->second.size() : cut->second;
}

// `value` is moved into the map: the check takes try_emplace's forwarding for a
// const use.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool FormFields::add(std::string name, std::string value, std::optional<std::size_t> length) {
    const bool cut = length && *length > value.size();
    if (cut && !map_.contains(name)) cutLengths_.emplace(name, *length);
    return map_.try_emplace(std::move(name), std::move(value)).second;
}

FormReader::FormReader(std::optional<std::string_view> contentType, FormKeep keep) : FormReader(contentType) {
    keepNames_ = std::move(keep.names);
    keepBytes_ = keep.valueBytes;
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
        fail(std::string(texts::kInvalidMediaParameter));
        return;
    }
    const std::string* boundary = findMediaParam(params, "boundary");
    if (boundary == nullptr) {
        fail(std::string(texts::kNoBoundary));
        return;
    }
    if (boundary->empty() || boundary->find_first_of("\r\n") != std::string::npos) {
        fail(std::string(texts::kInvalidBoundary));
        return;
    }
    dashBoundary_ = "--" + *boundary;
    // The first delimiter may open the body or follow a preamble line: scan for
    // "\n--boundary" as if a line end preceded the body.
    delimiter_ = "\n" + dashBoundary_;
    matched_ = phantom_ = 1;
}

const FormFields& FormReader::fields() const {
    static const FormFields kNone;
    return state_ == State::Done ? fields_ : kNone;
}

std::size_t FormReader::bufferedBytes() const {
    return name_.capacity() + value_.capacity() + line_.capacity() + disposition_.capacity();
}

bool FormReader::wanted(std::string_view name, bool complete) const {
    if (!keepNames_) return !complete || !fields_.contains(name);
    return std::ranges::any_of(*keepNames_, [&](const std::string& kept) {
        return (complete ? kept == name : kept.starts_with(name)) && !fields_.contains(kept);
    });
}

void FormReader::failOverLimit(std::optional<std::string> notice) {
    overLimit_ = true;
    fail(std::move(notice));
}

void FormReader::fail(std::optional<std::string> notice) {
    state_ = State::Failed;
    if (kind_ == Kind::Multipart) error_ = std::move(notice);
    fields_.clear();
    dropBuffers();
}

void FormReader::succeed() {
    state_ = State::Done;
    dropBuffers();
}

void FormReader::dropBuffers() {
    name_ = std::string();
    value_ = std::string();
    line_ = std::string();
    disposition_ = std::string();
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
        endPair();
        succeed();
        return;
    }
    if (preamble_)
        fail(std::string(texts::kEndBeforeFirstPart));
    else if (scan_ == Scan::Headers)
        fail(std::string(texts::kEndInPartHeaders));
    else
        fail(std::string(texts::kEndBeforeClosing));
}

void FormReader::abort(std::string_view reason) {
    if (state_ != State::Reading) return;
    fail(texts::bodyBrokeOff(reason));
}

}  // namespace http
