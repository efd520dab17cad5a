#include "nfc/reader_choice.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace nfc {

ReaderChoice chooseReader(const std::vector<std::string>& readers, std::string_view pattern) {
    if (readers.empty()) return {"", Error{ErrorKind::NoReader, "No NFC reader found"}};
    if (pattern.empty()) return {readers.front(), std::nullopt};
    for (const auto& name : readers) {
        // Reader names come from drivers in plain ASCII ("ACS ACR122U PICC
        // Interface 00 00"); bytes beyond ASCII are compared as they are.
        if (text::containsIgnoringCase(name, pattern)) return {name, std::nullopt};
    }
    return {"", Error{ErrorKind::NoReader, "No NFC reader matches \"" + std::string(pattern) + "\""}};
}

}  // namespace nfc
