#include "nfc/operations.hpp"

#include "nfc/texts.hpp"

namespace nfc {

std::optional<Error> refuseText(std::string_view data) { return refuseTextOfLength(data.size()); }

std::optional<Error> refuseTextOfLength(std::size_t bytes) {
    // Whatever the tag: the message must fit the three-byte TLV length.
    if (bytes <= kMostTextBytes) return std::nullopt;
    return Error{ErrorKind::Refused, texts::dataTooLong(bytes, kMostTextBytes)};
}

}  // namespace nfc
