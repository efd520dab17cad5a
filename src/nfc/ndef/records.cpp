#include "nfc/ndef/records.hpp"

#include "nfc/texts.hpp"

#include <stdexcept>
#include <string_view>

namespace nfc {
namespace {

constexpr std::size_t kMostShortPayload = 0xFF;
constexpr std::uint64_t kMostPayload = 0xFFFFFFFF;
constexpr std::size_t kMostTypeOrId = 0xFF;

// One record's fields as its bytes lay them out.
struct RecordLayout {
    std::uint8_t header = 0;
    std::span<const std::uint8_t> type;
    std::span<const std::uint8_t> id;
    std::span<const std::uint8_t> payload;
    std::size_t end = 0;  // the offset just past the payload
};

// The record whose header byte is at `start`, or none when its lengths run
// past the message. Lengths in 64 bits, so that a four-byte payload length
// cannot wrap.
std::optional<RecordLayout> recordAt(std::span<const std::uint8_t> message, std::size_t start) {
    std::uint64_t at = start;
    auto have = [&](std::uint64_t count) { return at + count <= message.size(); };

    if (!have(2)) return std::nullopt;
    RecordLayout record;
    record.header = message[at++];
    const std::uint64_t typeLength = message[at++];
    std::uint64_t payloadLength = 0;
    if (record.header & kShortRecord) {
        if (!have(1)) return std::nullopt;
        payloadLength = message[at++];
    } else {
        if (!have(4)) return std::nullopt;
        for (int k = 0; k < 4; ++k) payloadLength = payloadLength << 8 | message[at++];  // most significant first
    }
    std::uint64_t idLength = 0;
    if (record.header & kIdPresent) {
        if (!have(1)) return std::nullopt;
        idLength = message[at++];
    }
    if (!have(typeLength + idLength + payloadLength)) return std::nullopt;

    // Type, ID, payload, in that order after the lengths.
    record.type = message.subspan(at, typeLength);
    record.id = message.subspan(at + typeLength, idLength);
    record.payload = message.subspan(at + typeLength + idLength, payloadLength);
    record.end = at + typeLength + idLength + payloadLength;
    return record;
}

// What is wrong with `record` (a record or a chunk of one); none when it is
// well formed. `first`: the message's first record; `inChunks`: a chunk with
// CF came before it, of a record of TNF `chunkedTnf`. The ID counts as
// present when IL is set, even with ID length 0: a later chunk must leave IL
// clear.
std::optional<std::string_view> fault(const RecordLayout& record, bool first, bool inChunks, std::uint8_t chunkedTnf) {
    const std::uint8_t tnf = record.header & kTnfMask;
    if (first && !(record.header & kMessageBegin)) return texts::kFirstWithoutMb;
    if (!first && (record.header & kMessageBegin)) return texts::kMbOnLaterRecord;
    if (tnf == kTnfReserved) return texts::kReservedTnf;
    if (inChunks) {
        // The later chunks carry payload only: type and ID are the first chunk's.
        if (tnf != kTnfUnchanged) return texts::kChunkNotUnchanged;
        if (!record.type.empty()) return texts::kLaterChunkWithType;
        if (record.header & kIdPresent) return texts::kLaterChunkWithId;
        // An empty record stays empty over all its chunks.
        if (chunkedTnf == kTnfEmpty && !record.payload.empty()) return texts::kEmptyRecordNotEmpty;
    } else {
        switch (tnf) {
            case kTnfEmpty:
                if (!record.type.empty() || !record.id.empty() || !record.payload.empty()) {
                    return texts::kEmptyRecordNotEmpty;
                }
                break;
            case kTnfUnknown:
                if (!record.type.empty()) return texts::kUnknownWithType;
                break;
            case kTnfUnchanged: return texts::kUnchangedOutsideChunks;
            default:  // well-known, media, absolute URI, external
                if (record.type.empty()) return texts::kRecordWithoutType;
        }
    }
    // ME ends the message: the chunk before it cannot announce another.
    if ((record.header & kChunk) && (record.header & kMessageEnd)) return texts::kChunkedNotFinished;
    return std::nullopt;
}

MessageCheck failed(std::string_view what, std::size_t at) { return {{}, std::string(what), at, false}; }

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

MessageCheck parseMessage(std::span<const std::uint8_t> message) {
    MessageCheck check;
    std::size_t start = 0;
    bool inChunks = false;  // the last record had CF: the next is its chunk
    while (start < message.size()) {
        const std::optional<RecordLayout> record = recordAt(message, start);
        if (!record) return failed(texts::kRecordRunsPast, message.size());
        const std::uint8_t chunkedTnf = inChunks ? check.records.back().tnf : kTnfEmpty;
        if (auto what = fault(*record, start == 0, inChunks, chunkedTnf)) return failed(*what, start);

        if (inChunks) {
            append(check.records.back().payload, record->payload);
        } else {
            NdefRecord& added = check.records.emplace_back();
            added.tnf = record->header & kTnfMask;
            added.type.assign(record->type.begin(), record->type.end());
            added.id.assign(record->id.begin(), record->id.end());
            added.payload.assign(record->payload.begin(), record->payload.end());
        }
        inChunks = (record->header & kChunk) != 0;
        check.joinedChunks = check.joinedChunks || inChunks;

        if (record->header & kMessageEnd) {
            if (record->end < message.size()) return failed(texts::kBytesAfterMe, record->end);
            return check;
        }
        if (record->end == message.size()) {
            return failed(inChunks ? texts::kChunkedNotFinished : texts::kEndsWithoutMe, start);
        }
        start = record->end;
    }
    return check;  // no bytes: no records
}

std::vector<std::uint8_t> buildMessage(const std::vector<NdefRecord>& records) {
    std::vector<std::uint8_t> message;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const NdefRecord& record = records[i];
        if (record.type.size() > kMostTypeOrId || record.id.size() > kMostTypeOrId ||
            record.payload.size() > kMostPayload) {
            throw std::length_error("NDEF record fields beyond their length bytes");
        }
        const bool shortRecord = record.payload.size() <= kMostShortPayload;
        std::uint8_t header = record.tnf & kTnfMask;
        if (i == 0) header |= kMessageBegin;
        if (i + 1 == records.size()) header |= kMessageEnd;
        if (shortRecord) header |= kShortRecord;
        if (!record.id.empty()) header |= kIdPresent;

        message.push_back(header);                                         // MB ME CF SR IL TNF
        message.push_back(static_cast<std::uint8_t>(record.type.size()));  // type length
        if (shortRecord) {
            message.push_back(static_cast<std::uint8_t>(record.payload.size()));  // payload length
        } else {
            const auto length = static_cast<std::uint64_t>(record.payload.size());
            for (int shift = 24; shift >= 0; shift -= 8) {  // payload length, most significant byte first
                message.push_back(static_cast<std::uint8_t>(length >> shift));
            }
        }
        if (!record.id.empty()) message.push_back(static_cast<std::uint8_t>(record.id.size()));  // ID length
        append(message, record.type);
        append(message, record.id);
        append(message, record.payload);
    }
    return message;
}

bool holdsNoRecords(const std::vector<NdefRecord>& records) {
    return records.empty() || (records.size() == 1 && records.front().tnf == kTnfEmpty);
}

}  // namespace nfc
