#include "nfc/pcsc/reader_choice.hpp"

#include "nfc/texts.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace nfc {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isSamSlot(std::string_view name) {
    constexpr std::string_view kSam = "SAM";
    for (std::size_t at = name.find(kSam); at != std::string_view::npos; at = name.find(kSam, at + 1)) {
        const bool edgeBefore = at == 0 || !isLetter(name[at - 1]);
        const std::size_t after = at + kSam.size();
        const bool edgeAfter = after == name.size() || !isLetter(name[after]);
        if (edgeBefore && edgeAfter) return true;
    }
    return false;
}

ReaderChoice chooseReader(const std::vector<std::string>& readers, std::string_view pattern) {
    if (readers.empty()) return {"", Error{ErrorKind::NoReader, std::string(texts::kNoReaderFound)}};
    if (pattern.empty()) {
        // A dual reader (ACS ACR1252U, for one) lists its SAM slot beside the
        // contactless one, sometimes first: a SAM slot never holds the card.
        auto card = std::find_if(readers.begin(), readers.end(), [](const auto& name) { return !isSamSlot(name); });
        return {card != readers.end() ? *card : readers.front(), std::nullopt};
    }
    for (const auto& name : readers) {
        // Reader names come from drivers in plain ASCII ("ACS ACR122U PICC
        // Interface 00 00"); bytes beyond ASCII are compared as they are.
        if (text::containsIgnoringCase(name, pattern)) return {name, std::nullopt};
    }
    return {"", Error{ErrorKind::NoReader, texts::noReaderMatches(pattern)}};
}

}  // namespace nfc
