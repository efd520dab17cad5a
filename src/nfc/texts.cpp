#include "nfc/texts.hpp"

#include "nfc/bytes_text.hpp"
#include "nfc/status_word.hpp"

#include <algorithm>

namespace nfc::texts {
namespace {

std::string writeFailed(std::size_t page) { return "寫入失敗: page " + std::to_string(page); }

// An answer that the tag calls a success but that holds too little is shown
// whole: its data is what went wrong.
std::string answeredOrWhole(std::span<const std::uint8_t> answer) {
    return !answer.empty() && endsWithSuccess(answer) ? hexUpperSpaced(answer) : answeredStatus(answer);
}

std::string fileName(std::uint16_t file) {
    const std::uint8_t id[] = {static_cast<std::uint8_t>(file >> 8), static_cast<std::uint8_t>(file & 0xFF)};
    return "file " + hexUpperSpaced(id);
}

}  // namespace

std::string noReaderMatches(std::string_view pattern) {
    return "No NFC reader matches \"" + std::string(pattern) + "\"";
}

std::string unsupportedCard(std::string_view name) { return "unsupported card: " + std::string(name); }

std::string withoutNfcFormat(std::string_view name) {
    return unsupportedCard(std::string(name) + " without an NFC format");
}

std::string dataTooLong(std::size_t bytes, std::size_t most) {
    return "data too long: " + std::to_string(bytes) + " bytes (at most " + std::to_string(most) + ")";
}

std::string dataTooLongForTag(std::size_t bytes, std::size_t holds) {
    return "data too long for this tag: " + std::to_string(bytes) + " bytes, the tag holds " + std::to_string(holds);
}

std::string unsupportedMappingVersion(unsigned major, unsigned minor) {
    return "unsupported NDEF mapping version " + std::to_string(major) + "." + std::to_string(minor);
}

std::string answeredStatus(std::span<const std::uint8_t> answer) {
    if (answer.empty()) return "nothing";
    return hexUpperSpaced(answer.last(std::min<std::size_t>(answer.size(), 2)));
}

std::string writeRefused(std::size_t page, std::span<const std::uint8_t> answer) {
    return writeFailed(page) + " answered " + answeredStatus(answer);
}

std::string writeReadsBack(std::size_t page, std::span<const std::uint8_t> bytes) {
    return writeFailed(page) + " reads back " + hexUpperSpaced(bytes);
}

std::string blockWriteRefused(std::size_t block, std::span<const std::uint8_t> answer) {
    return "寫入失敗: block " + std::to_string(block) + " answered " + answeredStatus(answer);
}

std::string blockReadsBack(std::size_t block, std::span<const std::uint8_t> bytes) {
    return "寫入失敗: block " + std::to_string(block) + " reads back " + hexUpperSpaced(bytes);
}

std::string blockReadRefused(std::size_t block, std::span<const std::uint8_t> answer) {
    return "read failed: block " + std::to_string(block) + " answered " + answeredStatus(answer);
}

std::string blockNotReadable(std::size_t block) {
    return "read failed: block " + std::to_string(block) + " is not readable";
}

std::string readRefused(std::size_t page, std::span<const std::uint8_t> answer) {
    // An answer that the tag calls a success but that holds no whole page is
    // shown whole: its data is what went wrong.
    const std::string answered =
        !answer.empty() && endsWithSuccess(answer) ? hexUpperSpaced(answer) : answeredStatus(answer);
    return "read failed: page " + std::to_string(page) + " answered " + answered;
}

std::string withoutNdefApplication(std::string_view name) {
    return unsupportedCard(std::string(name) + " without an NDEF application");
}

std::string applicationWriteRefused(std::span<const std::uint8_t> answer) {
    return "寫入失敗: NDEF application answered " + answeredStatus(answer);
}

std::string applicationReadRefused(std::span<const std::uint8_t> answer) {
    return "read failed: NDEF application answered " + answeredStatus(answer);
}

std::string fileWriteRefused(std::uint16_t file, std::span<const std::uint8_t> answer) {
    return "寫入失敗: " + fileName(file) + " answered " + answeredOrWhole(answer);
}

std::string fileReadRefused(std::uint16_t file, std::span<const std::uint8_t> answer) {
    return "read failed: " + fileName(file) + " answered " + answeredOrWhole(answer);
}

std::string fileReadsBack(std::uint16_t file, std::size_t offset, std::span<const std::uint8_t> bytes) {
    return "寫入失敗: " + fileName(file) + " reads back " +
           hexUpperSpaced(bytes.first(std::min<std::size_t>(bytes.size(), 4))) + " at offset " + std::to_string(offset);
}

std::string messagePastDataArea(std::size_t length, std::size_t area) {
    return "NDEF message damaged: length " + std::to_string(length) + " past the data area (" + std::to_string(area) +
           " bytes)";
}

std::string recordPastMessage(std::size_t messageSize) {
    return "NDEF message damaged: record past the message end (" + std::to_string(messageSize) + " bytes)";
}

std::string messageMalformed(std::string_view what, std::size_t at) {
    return "NDEF message malformed: " + std::string(what) + " at byte " + std::to_string(at);
}

std::string messageDamaged(std::string_view what, std::size_t at) {
    return "NDEF message damaged: " + std::string(what) + " at byte " + std::to_string(at);
}

std::string unsupportedRecordType(std::string_view type) { return "unsupported record type " + std::string(type); }

std::string dataAreaLine(std::size_t bytes) { return "Tag data area: " + std::to_string(bytes) + " bytes"; }

std::string closingCommandFailed(std::string_view text) { return "Closing command: " + std::string(text); }

}  // namespace nfc::texts
