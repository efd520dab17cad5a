#include "nfc/whole_message.hpp"

#include "nfc/ndef/records.hpp"
#include "nfc/texts.hpp"

#include <algorithm>
#include <string>

namespace nfc {
namespace {

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// The one-byte TLV length holds up to 254 (FF announces the three-byte form).
constexpr std::size_t kShortTlvMost = 0xFE;

}  // namespace

std::size_t largestMessage(std::size_t emptyNeeds, std::size_t room) {
    if (emptyNeeds == 0) return room;
    // T and a one-byte L, or T, FF and two length bytes.
    if (room < 2) return 0;
    const std::size_t shortForm = std::min(room - 2, kShortTlvMost);
    if (room >= 4 && room - 4 > kShortTlvMost) return std::max(shortForm, std::min(room - 4, kMostMessageBytes));
    return shortForm;
}

WholeMessage readWholeMessage(NdefTag& tag) {
    WholeMessage whole;
    if (auto error = tag.open(TagAccess::Read)) {
        whole.error = std::move(error);
        return whole;
    }
    MessageRead read = tag.readMessageAfterOpen();
    if (read.error) {
        whole.error = std::move(read.error);
        return whole;
    }
    if (MessageCheck check = parseMessage(read.message); check.problem) {
        whole.error = tagRefused(texts::messageDamaged(*check.problem, check.at));
        return whole;
    }
    // The room as a write would find it; nothing is written.
    Placement empty = tag.place({});
    if (empty.error) {
        whole.error = std::move(empty.error);
        return whole;
    }
    whole.message = std::move(read.message);
    whole.facts = {largestMessage(empty.needs, empty.room), tag.type(), tag.writable()};
    return whole;
}

std::optional<Error> refuseMessage(std::span<const std::uint8_t> message, std::size_t bytes) {
    if (bytes > kMostMessageBytes) return Error{ErrorKind::Refused, texts::dataTooLong(bytes, kMostMessageBytes)};
    if (MessageCheck check = parseMessage(message); check.problem) {
        return Error{ErrorKind::Refused, texts::messageMalformed(*check.problem, check.at)};
    }
    return std::nullopt;
}

std::optional<Error> refuseOverwrite(NdefTag& tag) {
    MessageRead read = tag.readMessageAfterOpen();
    // A formatted tag without a message TLV holds no records.
    if (read.error && read.error->text == texts::kNoMessage) return std::nullopt;
    if (read.error) return std::move(read.error);
    MessageCheck check = parseMessage(read.message);
    if (check.problem) return tagRefused(texts::messageDamaged(*check.problem, check.at));
    if (!holdsNoRecords(check.records)) return tagRefused(std::string(texts::kHoldsMessage));
    return std::nullopt;
}

}  // namespace nfc
