// Which of the listed readers a card operation uses: the first one that is
// not a SAM slot, or the first whose name contains the configured part
// (NFC_BRIDGE_READER).
#pragma once

#include "nfc/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nfc {

// The reader chosen, or the error that tells why there is none.
struct ReaderChoice {
    std::string reader;
    std::optional<Error> error;
};

// The name holds "SAM" as a whole word, in capitals: the letters around it
// (if any) are no ASCII letters, so "[ACR1252 Dual Reader SAM]" and "SAM 0"
// are SAM slots, "SAMSUNG" is not.
bool isSamSlot(std::string_view name);

// The first of `readers` whose name contains `pattern`, ignoring ASCII case
// (a SAM slot too); when `pattern` is empty, the first reader that is not a
// SAM slot, or the first reader when all of them are. An empty list gives "No NFC reader
// found" whatever the pattern; a list where none matches gives
// No NFC reader matches "PATTERN". Both errors are ErrorKind::NoReader.
ReaderChoice chooseReader(const std::vector<std::string>& readers, std::string_view pattern);

}  // namespace nfc
