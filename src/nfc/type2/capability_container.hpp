// The capability container of an NFC Forum Type 2 tag (page 3):
// E1 <mapping version> <data area size / 8> <access>.
#pragma once

#include "nfc/ndef/write_layout.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nfc {

// The capability container's page.
inline constexpr std::uint16_t kContainerPage = 3;

struct CapabilityContainer {
    unsigned major = 0;        // mapping version, high nibble
    unsigned minor = 0;        // mapping version, low nibble
    std::size_t area = 0;      // data area in bytes
    unsigned writeAccess = 0;  // low nibble of the access byte; 0: writable

    // The last page of the data area (the data area's first page less one
    // when it is empty).
    std::uint16_t lastPage() const { return static_cast<std::uint16_t>(kFirstDataPage + area / kPageBytes - 1); }
};

// The container from the bytes of page 3 (at least 4, the answer's status
// word already taken off); none when they do not start with the NDEF magic
// number E1.
std::optional<CapabilityContainer> parseCapabilityContainer(std::span<const std::uint8_t> page);

}  // namespace nfc
