// What a card operation gives back: a text, or an error with its text and its
// kind, so that callers can tell the failures apart without reading the words
// meant for the person at the reader.
#pragma once

#include <winscard.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace nfc {

enum class ErrorKind {
    NoReaderService,  // no PC/SC context: the reader service is not running
    NoReader,         // the reader list failed, is empty, or names no reader that matches
    NoCard,           // the connect to the reader failed: no card on it
    Pcsc,             // a PC/SC call after the connect failed (`code`)
    Refused,          // refused before the card was touched (the text is too long)
    TagRefused,       // the tag refused a command or cannot hold the message
};

struct Error {
    ErrorKind kind;
    std::string text;  // as the page shows it
    LONG code = 0;     // the PC/SC status, where a PC/SC call failed

    friend bool operator==(const Error& error, std::string_view text) { return error.text == text; }
    friend bool operator==(const Error&, const Error&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Error& error) { return os << error.text; }
};

// Result of a card operation: a text, and an error (none on success).
struct Result {
    std::string text;
    std::optional<Error> error;
};

// The kinds of record a tag read gives back.
enum class RecordKind { Uri, Text };

// Result of a tag read: the URI or the text of the tag's first record, and
// which of the two it is.
struct TagRead {
    RecordKind kind = RecordKind::Uri;
    Result result;
};

}  // namespace nfc
