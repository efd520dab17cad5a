// The capability container file (E1 03) of an NFC Forum Type 4 tag's NDEF
// application: CCLEN (2), mapping version (1), MLe (2), MLc (2), then the
// NDEF File Control TLV 04 06: file identifier (2), maximum file size (2),
// read access (1), write access (1). 15 bytes in all for mapping versions
// 1.0 and 2.0, which lay these fields out alike (Type 4 Tag Operation 2.0,
// 5.1, the Capability Container; its 5.5 lists what 2.0 changed: the
// application's name and the file SELECT's P2, not the container). Version 3.0 puts an Extended NDEF File Control TLV
// (06 08, a four-byte size) there instead; that one is not read here (the
// write and the read refuse a major version other than 1 or 2 before they
// look at the TLV).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nfc {

// The capability container's file identifier.
inline constexpr std::uint16_t kContainerFile = 0xE103;
// Bytes of a version 1 or 2 container up to the end of its NDEF File Control TLV.
inline constexpr std::size_t kType4ContainerSize = 15;

// The NDEF File Control TLV's value.
struct NdefFileControl {
    std::uint16_t file = 0;        // the NDEF file's identifier
    std::size_t maxSize = 0;       // the file's size: NLEN (2 bytes) and the message
    std::uint8_t readAccess = 0;   // 00: read without security
    std::uint8_t writeAccess = 0;  // 00: write without security, FF: no write access
};

struct Type4Container {
    unsigned major = 0;   // mapping version, high nibble
    unsigned minor = 0;   // mapping version, low nibble
    std::size_t mle = 0;  // the most data bytes one READ BINARY answers
    std::size_t mlc = 0;  // the most data bytes one UPDATE BINARY takes
    // None when byte 7 does not start an NDEF File Control TLV of length 6.
    std::optional<NdefFileControl> ndefFile;
};

// The container from the first bytes of the file (the answer's status word
// already taken off); none when they are fewer than the 7 bytes up to MLc.
std::optional<Type4Container> parseType4Container(std::span<const std::uint8_t> file);

}  // namespace nfc
