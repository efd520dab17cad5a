// One tag type behind one interface: each type only finds, reads and writes
// its NDEF bytes in its own layout (a Type 2 tag's pages, a Type 4 tag's NDEF
// file, a MIFARE Classic card's NDEF sectors); the message is built above it,
// and the write-access and room checks and the order of the tear-safe write
// live here once, as nfcpy's Tag and its NDEF object split the work.
#pragma once

#include "nfc/card_link.hpp"
#include "nfc/ndef/tlv_walk.hpp"
#include "nfc/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace nfc {

// Which route reaches the tag: it words the tag's refusals (寫入失敗: ... for
// the write, read failed: ... for the read) and what the opening checks.
enum class TagAccess { Read, Write };

// The NDEF message a tag holds (the value of its TLV, or of its file after
// NLEN), or why there is none.
struct MessageRead {
    Bytes message;
    std::optional<Error> error;
};

// Where a message goes in the tag's layout: the bytes it takes there (its TLV,
// or the message alone in a Type 4 file) and the room there is for them.
// `error` when finding out took an exchange that failed or was refused.
struct Placement {
    std::size_t needs = 0;
    std::size_t room = 0;
    std::optional<Error> error;
};

// What the places a message takes allow, once it is placed: `error` when
// looking failed, else whether each of them may be written.
struct Claim {
    bool writable = true;
    std::optional<Error> error;
};

// A step's read-back: an error, and whether it is because the tag holds other
// bytes than were written (rather than a failed or refused read).
struct ReadBack {
    std::optional<Error> error;
    bool differs = false;
};

class NdefTag {
public:
    virtual ~NdefTag() = default;

    // The tag type as GET /ndef names it: "type2", "type4" or "classic".
    virtual std::string_view type() const = 0;

    // Finds the NDEF data: the capability container, the NDEF application's
    // container or the directories, with their refusals, and prints the
    // "Tag data area: N bytes" line. Everything else needs it done first.
    virtual std::optional<Error> open(TagAccess access) = 0;
    // The data area's bytes, as the line shows them.
    virtual std::size_t capacity() const = 0;
    // What the container says of writing (the directories of a MIFARE
    // Classic card say nothing: its sectors answer in claim()).
    virtual bool writable() const = 0;
    // The NDEF message's bytes, read as far as they reach.
    virtual MessageRead readMessage() = 0;
    // The same for the routes of whole messages, which may start from what
    // open() read already; readMessage keeps the reads /readnfc has always made.
    virtual MessageRead readMessageAfterOpen() { return readMessage(); }

    // The tear-safe write, in the order writeMessage keeps: place the message
    // (reading what its place depends on), claim its places, then the length
    // empty, the body, the body read back, the real length, the length read
    // back, and the closing step.
    virtual Placement place(std::span<const std::uint8_t> message) = 0;
    virtual Claim claim() = 0;
    // Makes the tag read as an empty message where the new one goes.
    virtual std::optional<Error> writeEmptyLength() = 0;
    virtual std::optional<Error> writeBody() = 0;
    virtual ReadBack readBackBody() = 0;
    // The length of the new message: from here the tag holds it.
    virtual std::optional<Error> writeLength() = 0;
    virtual ReadBack readBackLength() = 0;
    // Back to the empty length after a length that read back otherwise;
    // whatever it answers, the write has failed already.
    virtual void restoreEmptyLength() = 0;
    // After the length read back as written.
    virtual void finishWrite() = 0;

    // Makes the opened tag read-only for good, as Web NFC's makeReadOnly()
    // does: called after open(TagAccess::Write), or after a write in the same
    // card cycle. Each step looks first and writes only what is missing, each
    // write is read back, and the step that tells readers the tag is
    // read-only goes first, so that a tag lifted part way is finished by a
    // second call and a locked tag is not written at all. A tag type that
    // cannot be locked is refused ("tag cannot be made read-only") untouched.
    virtual std::optional<Error> makeReadOnly() = 0;
    // False for a tag type whose makeReadOnly() refuses whatever the tag
    // holds, so that a write asked with its lock is refused before the
    // message is written rather than written and left unlocked.
    virtual bool lockable() const { return true; }
};

// A look at the opened tag before anything is placed (POST /ndef's
// overwrite=false reads what the tag holds): an error refuses the write.
using WriteCheck = std::function<std::optional<Error>(NdefTag& tag)>;

// Writes `message` (an NDEF message) into the tag, tear-safe: a tag lifted at
// any moment reads as the old message, an empty one or the new one. Refused
// before anything is written: what open() refuses, a container without write
// access ("tag is read-only"), what `check` refuses, a message larger than the
// room ("data too long for this tag: N bytes, the tag holds M"), places the
// message would take that may not be written ("tag is read-only").
Result writeMessage(NdefTag& tag, std::span<const std::uint8_t> message, const WriteCheck& check = {});

// Opens the tag for a write and makes it read-only (NdefTag::makeReadOnly):
// what open() refuses, then the tag's own steps.
Result makeTagReadOnly(NdefTag& tag);

// Reads the tag's message and gives its first record (firstRecord).
TagRead readFirstRecord(NdefTag& tag);

// Reads a data area of TLVs (a Type 2 tag's, a MIFARE Classic card's NDEF
// sectors) from its start only as far as the scan for the NDEF message TLV
// asks: `readOn` appends the next read's bytes to what it is given.
using ReadOn = std::function<std::optional<Error>(Bytes& have)>;
// `start`: the data area's first bytes, read already.
MessageRead readTlvMessage(std::size_t capacity, ControlTlvs control, const ReadOn& readOn, Bytes start = {});

}  // namespace nfc
