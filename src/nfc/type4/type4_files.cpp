#include "nfc/type4/type4_files.hpp"

#include "nfc/status_word.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// SELECT (A4) by DF name (P1 04, P2 00: first or only occurrence, FCI asked
// for), Lc 07, the NDEF Tag Application's name, Le 00.
constexpr std::array<std::uint8_t, 13> kSelectApplication{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76,
                                                          0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
// The same SELECT of version 1.0's name (last byte 00), without Le: version
// 1.0's NDEF Tag Application Select has no Le field (Le 00 came with 2.0),
// and nfcpy's tt4.py sends both names without one.
constexpr std::array<std::uint8_t, 12> kSelectApplicationV1{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2,
                                                            0x76, 0x00, 0x00, 0x85, 0x01, 0x00};

Bytes withoutStatus(const Bytes& answer) { return Bytes(answer.begin(), answer.end() - 2); }

}  // namespace

CardAnswer Type4Files::command(std::span<const std::uint8_t> apdu) {
    Bytes answer;
    if (auto error = card_.tracedExchange(apdu, answer)) return {{}, std::move(error), {}};
    if (!endsWithSuccess(answer)) return {{}, std::nullopt, std::move(answer)};
    return {withoutStatus(answer), std::nullopt, std::nullopt};
}

CardAnswer Type4Files::selectApplication(NdefApplication application) {
    application_ = application;
    if (application == NdefApplication::Version1) return command(kSelectApplicationV1);
    return command(kSelectApplication);
}

CardAnswer Type4Files::selectFile(std::uint16_t file) {
    // SELECT by file identifier (P1 00), P2 0C: no answer data; Lc 02, the
    // identifier; no Le. Version 1.0 has only P2 00 (first or only
    // occurrence), which may bring the file's FCI: not needed, dropped.
    const std::uint8_t p2 = application_ == NdefApplication::Version1 ? 0x00 : 0x0C;
    const std::array<std::uint8_t, 7> apdu{
        0x00, 0xA4, 0x00, p2, 0x02, static_cast<std::uint8_t>(file >> 8), static_cast<std::uint8_t>(file & 0xFF)};
    CardAnswer answer = command(apdu);
    answer.data.clear();
    return answer;
}

CardAnswer Type4Files::read(std::size_t offset, std::size_t length, std::size_t chunk) {
    CardAnswer all;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t at = offset + done;
        const std::size_t asked = std::min(chunk, length - done);
        // READ BINARY (B0), the offset in P1 (bits 7 to 1: its high byte; bit
        // 8 clear, so no short file identifier) and P2, Le the bytes wanted.
        const std::array<std::uint8_t, 5> apdu{0x00, 0xB0, static_cast<std::uint8_t>(at >> 8),
                                               static_cast<std::uint8_t>(at & 0xFF), static_cast<std::uint8_t>(asked)};
        Bytes answer;
        if (auto error = card_.tracedExchange(apdu, answer)) return {{}, std::move(error), {}};
        if (!endsWithSuccess(answer) || answer.size() == 2) return {{}, std::nullopt, std::move(answer)};
        const std::size_t got = std::min(answer.size() - 2, asked);  // more than asked is not taken
        all.data.insert(all.data.end(), answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(got));
        done += got;
    }
    return all;
}

CardAnswer Type4Files::update(std::size_t offset, std::span<const std::uint8_t> bytes, std::size_t chunk) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t at = offset + done;
        const std::size_t count = std::min(chunk, bytes.size() - done);
        // UPDATE BINARY (D6), the offset in P1 P2 as for READ BINARY, Lc the
        // bytes that follow, no Le.
        Bytes apdu{0x00, 0xD6, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at & 0xFF),
                   static_cast<std::uint8_t>(count)};
        apdu.insert(apdu.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                    bytes.begin() + static_cast<std::ptrdiff_t>(done + count));
        CardAnswer answer = command(apdu);
        if (answer.failure || answer.refusal) return answer;
        done += count;
    }
    return {};
}

}  // namespace nfc
