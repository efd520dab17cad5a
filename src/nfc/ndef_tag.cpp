#include "nfc/ndef_tag.hpp"

#include "nfc/ndef/ndef_parse.hpp"
#include "nfc/texts.hpp"

namespace nfc {
namespace {

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

}  // namespace

Result writeMessage(NdefTag& tag, std::span<const std::uint8_t> message, const WriteCheck& check) {
    if (auto error = tag.open(TagAccess::Write)) return {"", std::move(error)};
    if (!tag.writable()) return {"", tagRefused(std::string(texts::kReadOnly))};
    if (check) {
        if (auto error = check(tag)) return {"", std::move(error)};
    }
    Placement placed = tag.place(message);
    if (placed.error) return {"", std::move(placed.error)};
    if (placed.needs > placed.room) return {"", tagRefused(texts::dataTooLongForTag(placed.needs, placed.room))};
    // A tag that cannot take the whole message is refused untouched.
    Claim claim = tag.claim();
    if (claim.error) return {"", std::move(claim.error)};
    if (!claim.writable) return {"", tagRefused(std::string(texts::kReadOnly))};

    // The length goes first empty and last with the real one: a tag lifted in
    // between reads as an empty message, never as the new length over old or
    // missing bytes. The body is read back before the length announces it, so
    // that bytes answered as written but not stored are caught first.
    if (auto error = tag.writeEmptyLength()) return {"", std::move(error)};
    if (auto error = tag.writeBody()) return {"", std::move(error)};
    if (ReadBack check = tag.readBackBody(); check.error) return {"", std::move(check.error)};
    if (auto error = tag.writeLength()) return {"", std::move(error)};
    if (ReadBack check = tag.readBackLength(); check.error) {
        // A length that is not the real one may announce a broken message:
        // back to the empty one.
        if (check.differs) tag.restoreEmptyLength();
        return {"", std::move(check.error)};
    }
    tag.finishWrite();
    return {"", std::nullopt};
}

Result makeTagReadOnly(NdefTag& tag) {
    if (auto error = tag.open(TagAccess::Write)) return {"", std::move(error)};
    return {"", tag.makeReadOnly()};
}

TagRead readFirstRecord(NdefTag& tag) {
    auto failed = [](Error error) { return TagRead{RecordKind::Uri, {"", std::move(error)}}; };
    if (auto error = tag.open(TagAccess::Read)) return failed(std::move(*error));
    MessageRead read = tag.readMessage();
    if (read.error) return failed(std::move(*read.error));
    return firstRecord(read.message);
}

MessageRead readTlvMessage(std::size_t capacity, ControlTlvs control, const ReadOn& readOn, Bytes start) {
    Bytes data = std::move(start);
    for (;;) {
        MessageScan scan = findMessage(data, capacity, control);
        if (scan.need == 0) return {std::move(scan.message), std::move(scan.error)};
        while (data.size() < scan.need) {
            if (auto error = readOn(data)) return {{}, std::move(error)};
        }
    }
}

}  // namespace nfc
