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

// Reads the UID of the card on the first reader.
Result GetNfcId();

// Writes "https://" + data as an NDEF URI record into the Type 2 tag on the
// first reader. The returned text is always empty.
Result WriteNfcCard(std::string_view data);

}  // namespace nfc
