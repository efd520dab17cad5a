#include "nfc/reader_choice.hpp"

#include <algorithm>

namespace nfc {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reader names come from drivers in plain ASCII ("ACS ACR122U PICC Interface
// 00 00"); bytes beyond ASCII are compared as they are.
bool containsIgnoringCase(std::string_view name, std::string_view part) {
    auto equal = [](char a, char b) { return lower(a) == lower(b); };
    return std::search(name.begin(), name.end(), part.begin(), part.end(), equal) != name.end();
}

}  // namespace

ReaderChoice chooseReader(const std::vector<std::string>& readers, std::string_view pattern) {
    if (readers.empty()) return {"", Error{ErrorKind::NoReader, "No NFC reader found"}};
    if (pattern.empty()) return {readers.front(), std::nullopt};
    for (const auto& name : readers) {
        if (containsIgnoringCase(name, pattern)) return {name, std::nullopt};
    }
    return {"", Error{ErrorKind::NoReader, "No NFC reader matches \"" + std::string(pattern) + "\""}};
}

}  // namespace nfc
