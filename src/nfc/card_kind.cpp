#include "nfc/card_kind.hpp"

#include "nfc/bytes_text.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// Category 80, tag 4F (application identifier) of length 0C, then the PC/SC
// Workgroup's RID A0 00 00 03 06.
constexpr std::array<std::uint8_t, 8> kStorageCard{0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};

struct KnownName {
    std::uint16_t code;
    std::string_view name;
    CardKind::Handling handling;
};

constexpr KnownName kNames[] = {
    {0x0003, kUltralightFamily, CardKind::Handling::Type2},  // NTAG21x included
    {0x003A, kUltralightC, CardKind::Handling::Type2},
    {0x0001, "MIFARE Classic 1K", CardKind::Handling::Classic},
    {0x0002, "MIFARE Classic 4K", CardKind::Handling::Classic},
    {0x0026, "MIFARE Mini", CardKind::Handling::Unsupported},
    {0x0036, "MIFARE Plus 2K", CardKind::Handling::Classic},  // SL1, Classic-compatible
    {0x0037, "MIFARE Plus 4K", CardKind::Handling::Classic},
};

}  // namespace

CardKind cardKindFromAtr(std::span<const std::uint8_t> atr) {
    const auto at = std::search(atr.begin(), atr.end(), kStorageCard.begin(), kStorageCard.end());
    // SS NN NN must follow.
    if (at == atr.end() || atr.end() - at < static_cast<std::ptrdiff_t>(kStorageCard.size() + 3)) {
        return {"ISO 14443-4 card", CardKind::Handling::Type4};
    }
    const auto name = at + static_cast<std::ptrdiff_t>(kStorageCard.size()) + 1;  // after SS
    const auto code = static_cast<std::uint16_t>(name[0] << 8 | name[1]);
    for (const KnownName& known : kNames) {
        if (known.code == code) return {std::string(known.name), known.handling};
    }
    return {"card name " + hexUpperSpaced(std::span<const std::uint8_t>(&*name, 2)), CardKind::Handling::Probe};
}

}  // namespace nfc
