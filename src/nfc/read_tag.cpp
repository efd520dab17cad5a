#include "nfc/bytes_text.hpp"
#include "nfc/ndef.hpp"
#include "nfc/ndef_read.hpp"
#include "nfc/operations.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// The capability container is page 3.
constexpr std::uint16_t kContainerPage = 3;
// One READ BINARY answers at most four pages.
constexpr std::size_t kReadSize = 16;

TagRead failed(Error error) { return {RecordKind::Uri, {"", std::move(error)}}; }

// A read answer holding `length` data bytes and 90 00.
bool complete(const Bytes& rsp, std::size_t length) {
    const std::size_t n = rsp.size();
    return n >= length + 2 && rsp[n - 2] == 0x90 && rsp[n - 1] == 0x00;
}

// "read failed: page P answered XX YY": the status word of a refused answer;
// a short answer with 90 00 shows all of its bytes, an empty one "nothing".
Error readFailure(std::uint16_t page, const Bytes& rsp) {
    std::string answered;
    if (rsp.empty()) {
        answered = "nothing";
    } else {
        std::span<const std::uint8_t> bytes(rsp);
        const bool accepted = bytes.size() >= 2 && bytes[bytes.size() - 2] == 0x90 && bytes.back() == 0x00;
        answered = hexUpperSpaced(accepted ? bytes : bytes.last(std::min<std::size_t>(bytes.size(), 2)));
    }
    return {ErrorKind::TagRefused, "read failed: page " + std::to_string(page) + " answered " + answered};
}

}  // namespace

std::optional<Error> tracedRead(CardLink& card, std::uint16_t page, std::uint8_t length, Bytes& rsp) {
    // FF B0 P1 P2 Le: READ BINARY, the page number in P1 (high byte) and P2.
    const std::array<std::uint8_t, 5> cmd{0xFF, 0xB0, static_cast<std::uint8_t>(page >> 8),
                                          static_cast<std::uint8_t>(page & 0xFF), length};
    return card.tracedExchange(cmd, rsp);
}

TagRead readTag(CardLink& card) {
    Bytes rsp;
    if (auto error = tracedRead(card, kContainerPage, kReadSize, rsp)) return failed(std::move(*error));
    const std::optional<std::size_t> known = dataAreaFromContainer(rsp);
    card.print(known ? "Tag data area: " + std::to_string(*known) + " bytes" : "Tag data area: unknown");
    const std::size_t area = known.value_or(kUnknownDataArea);

    // The pages are read four at a time, only as far as the scan asks for,
    // and the last read is cut at the end of the data area (a multiple of 8
    // bytes), so that nothing past it is read.
    Bytes data;
    for (;;) {
        AreaScan scan = scanDataArea(data, area);
        if (scan.need == 0) return std::move(scan.read);
        while (data.size() < scan.need) {
            const auto page = static_cast<std::uint16_t>(kFirstDataPage + data.size() / groupSize);
            const auto length = static_cast<std::uint8_t>(std::min(kReadSize, area - data.size()));
            if (auto error = tracedRead(card, page, length, rsp)) return failed(std::move(*error));
            if (!complete(rsp, length)) return failed(readFailure(page, rsp));
            data.insert(data.end(), rsp.begin(), rsp.begin() + length);
        }
    }
}

}  // namespace nfc
