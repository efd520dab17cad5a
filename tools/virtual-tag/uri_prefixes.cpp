#include "virtual-tag/ndef_decode.hpp"

namespace vtag {

std::string_view uriPrefix(std::uint8_t code) {
    // The codes laid out as a table, not one per line.
    // clang-format off
    static constexpr std::string_view table[] = {
        "", "http://www.", "https://www.", "http://", "https://", "tel:", "mailto:",
        "ftp://anonymous:anonymous@", "ftp://ftp.", "ftps://", "sftp://", "smb://",
        "nfs://", "ftp://", "dav://", "news:", "telnet://", "imap:", "rtsp://", "urn:",
        "pop:", "sip:", "sips:", "tftp:", "btspp://", "btl2cap://", "btgoep://",
        "tcpobex://", "irdaobex://", "file://", "urn:epc:id:", "urn:epc:tag:",
        "urn:epc:pat:", "urn:epc:raw:", "urn:epc:", "urn:nfc:"};
    // clang-format on
    return code < std::size(table) ? table[code] : std::string_view{};
}

}  // namespace vtag
