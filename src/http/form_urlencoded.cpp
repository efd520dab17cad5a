// The form reader (form.hpp) for application/x-www-form-urlencoded bodies.
//
// Pairs are decoded byte by byte as they arrive, never gathered whole: a body of
// many pairs costs the state of one. The name decides early: as soon as what is
// decoded of it cannot start a name to keep, the rest of the pair is passed
// over by looking for the next "&". A kept value is decoded into the field up
// to FormKeep::valueBytes and counted after that, its escapes and ";" still
// checked to its end, since they decide whether the pair counts at all.
#include "http/form.hpp"

#include "text/hex.hpp"

namespace http {

void FormReader::feedUrlEncoded(std::string_view chunk) {
    if (chunk.size() > kUrlEncodedLimit - total_) {
        failOverLimit(std::nullopt);
        return;
    }
    total_ += chunk.size();
    std::size_t i = 0;
    while (i < chunk.size()) {
        if (pair_ == Pair::Skip) {
            const auto amp = chunk.find('&', i);
            if (amp == std::string_view::npos) return;
            endPair();
            i = amp + 1;
            continue;
        }
        const char c = chunk[i++];
        if (c == '&') {
            endPair();
            continue;
        }
        pairStarted_ = true;
        if (c == ';') {  // a raw ";" anywhere skips the pair, "%3B" does not
            skipPair();
        } else if (escapeDigits_ > 0) {
            const int digit = text::hexDigitValue(c);
            if (digit < 0) {
                skipPair();  // malformed escape
            } else if (--escapeDigits_ == 1) {
                escapeHigh_ = digit;
            } else {
                pairByte(static_cast<char>(escapeHigh_ << 4 | digit));
            }
        } else if (c == '%') {
            escapeDigits_ = 2;
        } else if (c == '=' && pair_ == Pair::Name) {
            endName();
        } else {
            pairByte(c == '+' ? ' ' : c);
        }
    }
}

// One decoded byte of the name or the value.
void FormReader::pairByte(char byte) {
    if (pair_ == Pair::Name) {
        name_ += byte;
        if (!wanted(name_, false)) skipPair();
        return;
    }
    ++valueLength_;
    if (value_.size() < keepBytes_) value_ += byte;
}

// The "=" after the name: the value follows if the name is one to keep.
void FormReader::endName() {
    if (wanted(name_, true))
        pair_ = Pair::Value;
    else
        skipPair();
}

// The pair's end ("&" or the body's): a kept pair without a pending escape
// becomes a field. A pair without "=" has the empty value.
void FormReader::endPair() {
    if (pair_ != Pair::Skip && pairStarted_ && escapeDigits_ == 0) {
        if (pair_ == Pair::Name) endName();
        if (pair_ == Pair::Value) fields_.add(std::move(name_), std::move(value_), valueLength_);
    }
    pair_ = Pair::Name;
    pairStarted_ = false;
    escapeDigits_ = 0;
    name_.clear();
    value_.clear();
    valueLength_ = 0;
}

void FormReader::skipPair() {
    pair_ = Pair::Skip;
    name_.clear();
    value_.clear();
}

}  // namespace http
