// Which card lies on the reader, from its ATR. A contactless reader builds the
// ATR of a storage card (PC/SC Part 3) with the historical bytes
// 80 4F 0C A0 00 00 03 06 SS NN NN: the PC/SC Workgroup's RID, SS the
// standard, NN NN the card name. Any other ATR is an ISO 14443-4 card's (its
// historical bytes come from the card's ATS or ATQB).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nfc {

struct CardKind {
    enum class Handling {
        Type2,        // written and read as an NFC Forum Type 2 tag
        Probe,        // a storage card of an unknown name: Type 2 when page 3 reads as E1
        Type4,        // an ISO 14443-4 card: an NFC Forum Type 4 tag when it has the NDEF application
        Classic,      // MIFARE Classic with the NFC Forum's format (classic_tag.hpp)
        Unsupported,  // nothing is sent to it after the ATR
    };
    std::string name;  // as the trace and the error show it
    Handling handling;
};

// The name of card name 00 03: MIFARE Ultralight, Ultralight EV1 and the
// NTAG21x chips alike.
inline constexpr std::string_view kUltralightFamily = "MIFARE Ultralight family";
// The name of card name 00 3A.
inline constexpr std::string_view kUltralightC = "MIFARE Ultralight C";

// Names from the card name tables of the ACS ACR122T API (3.1.1) and the
// Gemalto Prox-DU/SU PC/SC guide (00 01 MIFARE Classic 1K, 00 02 Classic 4K,
// 00 03 MIFARE Ultralight, 00 26 MIFARE Mini), and 00 3A MIFARE Ultralight C,
// 00 36 / 00 37 MIFARE Plus SL1 2K / 4K; another name gives
// "card name XX XX".
CardKind cardKindFromAtr(std::span<const std::uint8_t> atr);

}  // namespace nfc
