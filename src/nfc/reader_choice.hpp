// Which of the listed readers a card operation uses: the first one, or the
// first whose name contains the configured part (NFC_BRIDGE_READER).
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

// The first of `readers` whose name contains `pattern`, ignoring ASCII case;
// the first reader when `pattern` is empty. An empty list gives "No NFC reader
// found" whatever the pattern; a list where none matches gives
// No NFC reader matches "PATTERN". Both errors are ErrorKind::NoReader.
ReaderChoice chooseReader(const std::vector<std::string>& readers, std::string_view pattern);

}  // namespace nfc
