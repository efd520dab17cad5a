#include "nfc/type2/capability_container.hpp"

namespace nfc {

std::optional<CapabilityContainer> parseCapabilityContainer(std::span<const std::uint8_t> page) {
    if (page.size() < 4 || page[0] != 0xE1) return std::nullopt;  // NDEF magic number
    return CapabilityContainer{
        static_cast<unsigned>(page[1] >> 4),    // major version
        static_cast<unsigned>(page[1] & 0x0F),  // minor version
        std::size_t{page[2]} * 8,               // data area size / 8
        static_cast<unsigned>(page[3] & 0x0F),  // write access (read access is the high nibble)
    };
}

}  // namespace nfc
