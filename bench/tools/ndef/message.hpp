// The message bench/ndef-vs-pcsc puts on the tag and both sides read: three
// records (a URI, a JSON MIME record, a Text record padded to the size asked
// for), its NDEF Message TLV on a Type 2 tag's data area, and the answer
// GET /ndef gives for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

// The first page of a Type 2 tag's data area, after the capability container in page 3.
inline constexpr std::size_t kFirstDataPage = 4;
inline constexpr std::size_t kPageBytes = 4;

// A message of exactly `bytes` bytes, 90 to 65,535; none outside that range.
std::optional<Bytes> benchMessage(std::size_t bytes);

// T, L (one byte up to 254, else FF and two bytes) and the message, then the
// Terminator TLV FE: what the data area holds from its first byte.
Bytes messageTlv(const Bytes& message);

// The page holding the Message TLV's last byte (the Terminator TLV after it
// does not belong to the message).
std::size_t lastMessagePage(const Bytes& message);

std::string base64(const Bytes& bytes);

// GET /ndef's answer for the message on a writable Type 2 tag of `capacity`
// bytes with the UID `serialNumber` ("04:a2:...").
std::string ndefAnswer(const Bytes& message, std::size_t capacity, const std::string& serialNumber);

// The longest message a data area of `area` bytes takes: the area less the
// TLV's two bytes up to 254, less four from 255.
std::size_t capacityOf(std::size_t area);

}  // namespace bench
