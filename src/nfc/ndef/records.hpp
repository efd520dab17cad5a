// Whole NDEF messages: every record of a message parsed and checked, and
// messages built from records. GET /ndef gives the records of what a tag
// holds; POST /ndef writes the records a page sends.
//
// A record: header byte (MB message begin, ME message end, CF chunk flag, SR
// short record, IL ID length present, TNF type name format in the low three
// bits), type length, payload length (one byte with SR, else four, most
// significant first), ID length (with IL), then type, ID and payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nfc {

// Type name formats.
// Record header bits.
inline constexpr std::uint8_t kMessageBegin = 0x80;  // MB: the message's first record
inline constexpr std::uint8_t kMessageEnd = 0x40;    // ME: the message's last record
inline constexpr std::uint8_t kChunk = 0x20;         // CF: a chunk that more chunks of its record follow
inline constexpr std::uint8_t kShortRecord = 0x10;   // SR: one-byte payload length
inline constexpr std::uint8_t kIdPresent = 0x08;     // IL: an ID length byte follows the payload length
inline constexpr std::uint8_t kTnfMask = 0x07;       // type name format

inline constexpr std::uint8_t kTnfEmpty = 0x00;        // no type, ID or payload
inline constexpr std::uint8_t kTnfWellKnown = 0x01;    // NFC Forum well-known type ("U", "T", "Sp")
inline constexpr std::uint8_t kTnfMedia = 0x02;        // media type ("text/plain")
inline constexpr std::uint8_t kTnfAbsoluteUri = 0x03;  // the type is an absolute URI
inline constexpr std::uint8_t kTnfExternal = 0x04;     // NFC Forum external type ("example.com:a")
inline constexpr std::uint8_t kTnfUnknown = 0x05;      // payload of no stated type
inline constexpr std::uint8_t kTnfUnchanged = 0x06;    // the later chunks of a chunked record
inline constexpr std::uint8_t kTnfReserved = 0x07;

// One record. A chunked record is one record here: the first chunk's TNF,
// type and ID, and the payloads of all its chunks joined.
struct NdefRecord {
    std::uint8_t tnf = kTnfEmpty;
    std::vector<std::uint8_t> type;
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const NdefRecord&, const NdefRecord&) = default;
};

// What parseMessage found: the records, or what is wrong (`problem`, one of
// the WHAT texts of texts.hpp) and where (`at`, a byte offset into the
// message: the header byte of the record at fault, or the message's size for
// a record that runs past its end). Callers word it with
// texts::messageMalformed or texts::messageDamaged.
struct MessageCheck {
    std::vector<NdefRecord> records;  // none when there is a problem
    std::optional<std::string> problem;
    std::size_t at = 0;
    bool joinedChunks = false;  // some record came in chunks
};

// Every record of an NDEF message, checked against the record layout: MB on
// the first record only, ME on the last and nothing after it, chunks of TNF
// unchanged without type or ID following a record with CF until one without,
// and each TNF's own rule on type, ID and payload (empty: none of them; well-
// known, media, absolute URI, external: a type; unknown: no type; reserved:
// never). No bytes are a message of no records.
MessageCheck parseMessage(std::span<const std::uint8_t> message);

// The message of `records`: MB on the first, ME on the last, a short record
// (SR) when the payload has fewer than 256 bytes, IL when the ID is not
// empty, no chunks; no records give no bytes. For any message parseMessage
// accepts that has no chunks and whose records take that form,
// buildMessage(parseMessage(m).records) == m. Types and IDs longer than 255
// bytes and payloads of 4 GiB or more have no record form: std::length_error.
std::vector<std::uint8_t> buildMessage(const std::vector<NdefRecord>& records);

// Whether a message of `records` holds nothing worth keeping: no records, or
// a single empty record (TNF 0, the way tags are commonly left blank).
bool holdsNoRecords(const std::vector<NdefRecord>& records);

}  // namespace nfc
