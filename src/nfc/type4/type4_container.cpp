#include "nfc/type4/type4_container.hpp"

namespace nfc {
namespace {

constexpr std::uint8_t kNdefFileControlTlv = 0x04;
constexpr std::uint8_t kNdefFileControlLength = 0x06;

std::size_t twoBytes(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::size_t{bytes[at]} << 8 | bytes[at + 1];
}

}  // namespace

std::optional<Type4Container> parseType4Container(std::span<const std::uint8_t> file) {
    if (file.size() < 7) return std::nullopt;
    Type4Container cc;
    // Bytes 0 and 1: CCLEN, the container's own length; not needed to find the TLV.
    cc.major = file[2] >> 4;    // mapping version: major in the high nibble
    cc.minor = file[2] & 0x0F;  // and minor in the low one
    cc.mle = twoBytes(file, 3);
    cc.mlc = twoBytes(file, 5);
    if (file.size() >= kType4ContainerSize && file[7] == kNdefFileControlTlv && file[8] == kNdefFileControlLength) {
        cc.ndefFile = NdefFileControl{
            static_cast<std::uint16_t>(twoBytes(file, 9)),  // file identifier
            twoBytes(file, 11),                             // maximum NDEF file size
            file[13],                                       // read access condition
            file[14],                                       // write access condition
        };
    }
    return cc;
}

}  // namespace nfc
