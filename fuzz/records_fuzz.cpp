// Whole NDEF messages, over any bytes. For every input:
//  - parseMessage either gives records or a problem at an offset inside the
//    message (or at its end), never both;
//  - the records it gives keep each TNF's rule (no reserved or unchanged
//    TNF, an empty record empty, a type where one is needed and none where
//    it is not) and hold no more payload than the message;
//  - a well-formed message without its last byte is malformed;
//  - buildMessage of the records reads back as the same records; for a
//    message without chunks the built message is never longer, and of the
//    same length only when it is the same bytes (the builder's choices of SR
//    and IL are the only freedom a message without chunks has).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "nfc/ndef/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    const nfc::MessageCheck check = nfc::parseMessage(message);
    if (check.problem) {
        FUZZ_CHECK(check.records.empty(), "records given with a problem");
        FUZZ_CHECK(!check.problem->empty(), "a problem without a text");
        FUZZ_CHECK(check.at <= size, "a problem past the message's end");
        return 0;
    }

    std::size_t payloads = 0;
    for (const nfc::NdefRecord& record : check.records) {
        payloads += record.payload.size();
        FUZZ_CHECK(record.tnf < nfc::kTnfUnchanged, "a record of TNF unchanged or reserved");
        if (record.tnf == nfc::kTnfEmpty) {
            FUZZ_CHECK(record.type.empty() && record.id.empty() && record.payload.empty(), "an empty record not empty");
        } else if (record.tnf == nfc::kTnfUnknown) {
            FUZZ_CHECK(record.type.empty(), "an unknown record with a type");
        } else {
            FUZZ_CHECK(!record.type.empty(), "a record without a type");
        }
    }
    FUZZ_CHECK(payloads <= size, "more payload than message");
    FUZZ_CHECK(size == 0 || !check.records.empty(), "a message of bytes without records");
    if (size > 0) {
        FUZZ_CHECK(nfc::parseMessage(message.first(size - 1)).problem, "a message cut short still well formed");
    }

    const std::vector<std::uint8_t> built = nfc::buildMessage(check.records);
    const nfc::MessageCheck again = nfc::parseMessage(built);
    FUZZ_CHECK(!again.problem, "a built message malformed: " + again.problem.value_or(""));
    FUZZ_CHECK(again.records == check.records, "a built message reads as other records");
    FUZZ_CHECK(!again.joinedChunks, "a built message with chunks");
    if (!check.joinedChunks) {
        FUZZ_CHECK(built.size() <= size, "a built message longer than the one it came from");
        FUZZ_CHECK(built.size() != size || std::equal(built.begin(), built.end(), message.begin()),
                   "a built message of the same length but other bytes");
    }
    return 0;
}
