#include "nfc/pcsc/pcsc.hpp"

#include "nfc/bytes_text.hpp"

namespace nfc {

std::string Pcsc::errorText(LONG status) { return scardErrorText(status, message(status)); }

std::string scardErrorText(LONG status, std::string_view message) {
    std::string text = "scard: error(";
    text += hexNumber(static_cast<std::uint32_t>(status));
    text += "): ";
    text += message;
    return text;
}

}  // namespace nfc
