// A Type 4 tag's NDEF application as the virtual tag plays it: the ISO 7816-4
// commands that a reader passes to an ISO 14443-4 card, answered as the
// chips' datasheets give them, over a capability container file (E1 03) and
// one NDEF file. Not thread-safe on its own: vtag::Tag calls it under its lock.
//
// The answers, each as the documents state it:
//  - SELECT by name of the NDEF Tag Application (00 A4 04 00 07
//    D2 76 00 00 85 01 01 [00]): 90 00; any other name, or a card without
//    the application, 6A 82 ("NDEF Tag Application not found", ST SRTAG2K-D
//    / M24SR / ST25TA datasheets, R-APDU of the NDEF Tag Application Select).
//  - SELECT by file identifier (00 A4 00 0C 02 <id>, P2 00 taken too): 90 00
//    for E1 03 and the NDEF file once the application is selected; 6A 82
//    otherwise ("File or application not found", the same datasheets'
//    Capability Container Select and NDEF Select).
//  - a tag of mapping version 1.0 (Type4Settings::version 1x) has the
//    application under version 1.0's name only, D2 76 00 00 85 01 00 (NFC
//    Forum Type 4 Tag Operation 2.0, 5.5 "Coexistence of Type 4 Tag
//    Operation Version 1.0 and Version 2.0", and Annex D "Example of Mapping
//    Version 1.0 Detection"): 90 00 to it, with or without Le, and 6A 82 to
//    version 2.0's name. Its files are selected with P2 00, the one value
//    version 1.0's Capability Container Select and NDEF Select define; P2 0C
//    came with version 2.0 (2.0, 5.4.3 and 5.4.5), and a card answers a P2 it
//    does not implement with 6A 86 (ISO/IEC 7816-4, 5.1.3, "Incorrect
//    parameters P1-P2"), as this one does.
//  - READ BINARY (00 B0 <offset> Le) of the selected file: the bytes and
//    90 00; 69 86 with no file selected (ISO 7816-4: "command not allowed, no
//    current EF"); 67 00 for Le 00 or above MLe ("Wrong length"); 6A 86 for an
//    offset or a length beyond the file ("Incorrect P1 or P2 values": the M24SR
//    datasheet: the command "returns an error code if the data to be read goes
//    beyond the end of the file"); 69 82 when the read access is not 00
//    ("Security status not satisfied").
//  - UPDATE BINARY (00 D6 <offset> Lc data): 90 00; 69 86 with no file
//    selected; 69 82 for the container file (read-only, as the NFC Forum
//    mapping has it; Type4Settings::containerWritable plays a card whose
//    container takes writes) and for an NDEF file whose write access is not
//    00 (the M24SR / ST25TA UpdateBinary R-APDU: "Security status not
//    satisfied"); 67 00 when Lc is 0, above MLc or not the data's length;
//    6A 86 beyond the file.
//  - the NDEF file's read and write access are the container's bytes as it
//    holds them at the time of the command, so that a write of FF to the
//    write access (offset 0E, version 2.0's container) makes the NDEF file
//    read-only from the next command on.
//  - an instruction it does not know 6D 00, a class other than 00 6E 00
//    ("Class not supported").
// The NDEF file keeps NLEN in its first two bytes; the chip does not check it
// against what follows (M24SR: "the M24SR device does not check if its value
// is relevant"), and neither does this one.
#pragma once

#include "virtual-tag/hex.hpp"

#include <cstdint>
#include <span>

namespace vtag {

// What the capability container announces.
struct Type4Settings {
    bool ndefApplication = true;  // false: an ISO 14443-4 card without it (every SELECT 6A 82)
    // Mapping version: 20 (2.0), 10 (1.0: the application under version
    // 1.0's name, files selected with P2 00), or 30 for a card the service
    // refuses: the container of version 3.0, with an Extended NDEF File
    // Control TLV (06 08, a four-byte size) instead of the NDEF File Control
    // TLV.
    std::uint8_t version = 0x20;
    // Small, so that reads and writes come in several chunks; an NTAG 424
    // DNA or an ST25TA allows far more.
    std::uint16_t mle = 0x0020;
    std::uint16_t mlc = 0x0010;
    std::uint16_t file = 0xE104;  // the NDEF file's identifier, as on NTAG 424 DNA and DESFire (AN11004)
    std::uint16_t size = 0x0100;  // the NDEF file's size: NLEN and up to 254 message bytes
    std::uint8_t readAccess = 0x00;
    std::uint8_t writeAccess = 0x00;  // FF: read-only
    // The container file takes UPDATE BINARY (within its bytes, Lc up to MLc)
    // instead of answering 69 82: a card whose NDEF file a writer makes
    // read-only by writing FF to the container's write access.
    bool containerWritable = false;
};

// The ATR a PC/SC reader builds for an ISO 14443-4 card (PC/SC Part 3,
// 3.1.3.2.3): 3B 8n 80 01, the n historical bytes of the card's ATS, and TCK,
// the exclusive-or of the bytes from T0 (8n) to the last historical byte.
Bytes iso14443Part4Atr(std::span<const std::uint8_t> historical);

class Type4Card {
public:
    explicit Type4Card(Type4Settings settings) : settings_(settings) { reset(); }

    // One ISO 7816-4 command; the answer with its status word.
    Bytes handle(std::span<const std::uint8_t> command);
    // Factory state: the container as the settings give it, an NDEF file of
    // zeros (NLEN 00 00: an empty message), nothing selected.
    void reset();
    // Power-off or reset from the reader: the application and the file are
    // selected anew.
    void deselect();

    const Type4Settings& settings() const { return settings_; }
    const Bytes& container() const { return container_; }
    const Bytes& ndefFile() const { return ndef_; }
    void setNdefFile(Bytes bytes);  // cut or filled with 00 to the file's size
    // The message NLEN announces, as a Type 2 data area would hold it
    // (03 FF hi lo message FE), so that the tag's one NDEF decoder reads it;
    // empty when NLEN runs past the file.
    Bytes messageAsDataArea() const;

private:
    enum class Selected { None, Container, Ndef };

    Bytes read(std::size_t offset, std::size_t length);
    Bytes update(std::size_t offset, std::span<const std::uint8_t> data);
    // The NDEF file's access bytes as the container holds them: the last two
    // bytes of its (Extended) NDEF File Control TLV, the container's last.
    std::uint8_t readAccess() const { return container_[container_.size() - 2]; }
    std::uint8_t writeAccess() const { return container_.back(); }

    Type4Settings settings_;
    Bytes container_;
    Bytes ndef_;
    bool applicationSelected_ = false;
    Selected selected_ = Selected::None;
};

}  // namespace vtag
