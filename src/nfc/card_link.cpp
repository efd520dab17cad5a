#include "nfc/card_link.hpp"

#include "nfc/bytes_text.hpp"
#include "nfc/texts.hpp"

namespace nfc {

void CardLink::print(std::string line) const {
    line += '\n';
    sink_(line);
}

std::optional<Error> CardLink::tracedExchange(std::span<const std::uint8_t> command, Bytes& response) {
    print(decimalList(command));
    print("Transmit:");
    print("\tc-apdu: " + hexSpaced(command));
    if (LONG rc = transmit(command, response); rc != SCARD_S_SUCCESS) return pcscError(rc);
    print("\tr-apdu: " + hexSpaced(response));
    return std::nullopt;
}

void CardLink::closeWrite() {
    Bytes rsp;
    const LONG rc = transmit(kClosingCommand, rsp);
    print("");
    print(rc == SCARD_S_SUCCESS ? "\tr-apdu: " + hexSpaced(rsp) : texts::closingCommandFailed(pcsc_.errorText(rc)));
    print("Done");
}

}  // namespace nfc
