// The ISO 7816-4 commands that reach a Type 4 tag's files over PC/SC: SELECT
// of the NDEF application by name and of a file by identifier, READ BINARY
// and UPDATE BINARY of the selected file, each cut into chunks that the tag's
// limits allow. Every exchange is traced (decimal list, "Transmit:", c-apdu,
// r-apdu) as the Type 2 commands are.
#pragma once

#include "nfc/card_link.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nfc {

// The NDEF Tag Application's two names. Version 2.0's is D2 76 00 00 85 01 01
// and its files are selected with P2 0C (NFC Forum Type 4 Tag Operation 2.0,
// 5.4.2, 5.4.3 and 5.4.5); a tag of mapping version 1.0 has the application
// under D2 76 00 00 85 01 00 only, and selects its files with P2 00, the one
// value version 1.0's Capability Container Select and NDEF Select have (2.0,
// 5.5 "Coexistence of Type 4 Tag Operation Version 1.0 and Version 2.0" and
// Annex D "Example of Mapping Version 1.0 Detection"; nfcpy's tt4.py does the
// same).
enum class NdefApplication { Version2, Version1 };

// Short APDUs carry at most 255 data bytes in a command and, with Le 1 to FF,
// in an answer (Le 00 would ask for 256, which not every reader passes on).
inline constexpr std::size_t kMostChunk = 255;

class Type4Files {
public:
    explicit Type4Files(CardLink& card) : card_(card) {}

    // SELECT by name of the NDEF Tag Application under one of its names. The
    // files are then selected as that version does, whatever this answered.
    CardAnswer selectApplication(NdefApplication application);
    // SELECT by file identifier, first or only occurrence: P2 0C (no answer
    // data) in the version 2 application, P2 00 in the version 1 one, whose
    // answer data, if any, is not kept.
    CardAnswer selectFile(std::uint16_t file);
    // `length` bytes from `offset` of the selected file, in reads of at most
    // `chunk` bytes (1 to kMostChunk). A read answered 90 00 with fewer
    // bytes than asked goes on after them; one with none is a refusal.
    CardAnswer read(std::size_t offset, std::size_t length, std::size_t chunk);
    // `bytes` from `offset` on, in updates of at most `chunk` bytes (1 to
    // kMostChunk); stops at the first that is not answered 90 00.
    CardAnswer update(std::size_t offset, std::span<const std::uint8_t> bytes, std::size_t chunk);

private:
    CardAnswer command(std::span<const std::uint8_t> apdu);

    CardLink& card_;
    NdefApplication application_ = NdefApplication::Version2;
};

}  // namespace nfc
