// Card access: the two card operations the HTTP front uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nfc {

// Result of a card operation: a text and an error value (none on success).
struct Result {
    std::string text;
    std::optional<std::string> error;
};

// Loads the system PC/SC library (libpcsclite.so.1) and looks up every
// function and protocol control record the card operations use. Call once at
// start-up, before the first card operation. Returns none on success, or a
// one-line text naming the library or symbol that is missing together with
// the loader's message.
std::optional<std::string> LoadPcsc();

// Reads the UID of the card on the first reader.
Result GetNfcId();

// Writes "https://" + data as an NDEF URI record into the Type 2 tag on the
// first reader. The returned text is always empty.
Result WriteNfcCard(std::string_view data);

}  // namespace nfc
