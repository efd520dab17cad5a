// Every text the card-access room gives the page's user (the "error" member
// of a reply, or the "sid" when the card names no identifier) and the card
// trace lines that are not byte dumps. Kept in one place so that the wording
// can be read, and changed, as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nfc::texts {

// ---- the reader and the card ----
inline constexpr std::string_view kReaderNotConnected = "讀卡機未連接";  // the reader list failed
inline constexpr std::string_view kPlaceCard = "請將卡片放置讀卡機上";   // the UID route's failed connect
inline constexpr std::string_view kNoReaderFound = "No NFC reader found";
// No NFC reader matches "PATTERN"
std::string noReaderMatches(std::string_view pattern);

// ---- the identifier read ----
inline constexpr std::string_view kNoIdentifier = "NFC ID";  // an answer without UID bytes

// ---- the card ----
// unsupported card: NAME (a card that is no Type 2 tag, named from its ATR)
std::string unsupportedCard(std::string_view name);
// unsupported card: NAME without an NFC format (a Type 2 tag without a
// capability container, a MIFARE Classic card without the directory and NDEF
// sectors of the NFC Forum's format)
std::string withoutNfcFormat(std::string_view name);

// ---- the write ----
// data too long: N bytes (at most M)
std::string dataTooLong(std::size_t bytes, std::size_t most);
// data too long for this tag: N bytes, the tag holds M
std::string dataTooLongForTag(std::size_t bytes, std::size_t holds);
// unsupported NDEF mapping version M.N
std::string unsupportedMappingVersion(unsigned major, unsigned minor);
inline constexpr std::string_view kReadOnly = "tag is read-only";
// POST /ndef?overwrite=false on a tag whose message holds a record.
inline constexpr std::string_view kHoldsMessage = "tag holds a message";
// 寫入失敗: page P answered XX YY (the answer's status word; see answeredStatus)
std::string writeRefused(std::size_t page, std::span<const std::uint8_t> answer);
// 寫入失敗: page P reads back XX XX XX XX
std::string writeReadsBack(std::size_t page, std::span<const std::uint8_t> bytes);
// The same for a MIFARE Classic block (of 16 bytes): 寫入失敗: block B answered
// XX YY, 寫入失敗: block B reads back XX .. XX
std::string blockWriteRefused(std::size_t block, std::span<const std::uint8_t> answer);
std::string blockReadsBack(std::size_t block, std::span<const std::uint8_t> bytes);

// ---- making a tag read-only ----
// A tag whose NDEF data stays writable however it is asked: a Type 4 tag
// whose container refuses the update of its write access, a MIFARE Classic
// card.
inline constexpr std::string_view kCannotBeReadOnly = "tag cannot be made read-only";
// Console lines of a Type 2 tag locked without its dynamic lock bits (the
// container and the static lock bytes are set).
inline constexpr std::string_view kLockLayoutUnknownLine =
    "Dynamic lock bits not written: the tag's lock layout is unknown";
inline constexpr std::string_view kLockBitsInDataAreaLine =
    "Dynamic lock bits not written: the Lock Control TLV puts them before the end of the data area";
inline constexpr std::string_view kLockBitsPastLastPageLine =
    "Dynamic lock bits not written: the Lock Control TLV puts them past page 255";

// ---- the tag read ----
// read failed: page P answered ... (the status word of a refused answer; all
// the bytes of an answer that ends in 90 00 but holds no whole page)
std::string readRefused(std::size_t page, std::span<const std::uint8_t> answer);
// read failed: block B answered XX YY (a MIFARE Classic block)
std::string blockReadRefused(std::size_t block, std::span<const std::uint8_t> answer);
// read failed: block B is not readable (a MIFARE Classic NDEF sector whose
// General Purpose Byte denies read access; B is the sector's first block)
std::string blockNotReadable(std::size_t block);
inline constexpr std::string_view kNoMessage = "no NDEF message on the tag";
// NDEF message damaged: length L past the data area (M bytes)
std::string messagePastDataArea(std::size_t length, std::size_t area);
// NDEF message damaged: record past the message end (N bytes)
std::string recordPastMessage(std::size_t messageSize);
inline constexpr std::string_view kLanguagePastRecord = "NDEF message damaged: language code past the record end";
// unsupported record type T
std::string unsupportedRecordType(std::string_view type);

// ---- whole NDEF messages (records.hpp) ----
// NDEF message malformed: WHAT at byte N (a message the page sent)
std::string messageMalformed(std::string_view what, std::size_t at);
// NDEF message damaged: WHAT at byte N (a message read from a tag)
std::string messageDamaged(std::string_view what, std::size_t at);
// The WHAT of those two: what is wrong with the message's records.
inline constexpr std::string_view kRecordRunsPast = "record runs past the message";
inline constexpr std::string_view kFirstWithoutMb = "first record without MB";
inline constexpr std::string_view kMbOnLaterRecord = "MB on a later record";
inline constexpr std::string_view kEndsWithoutMe = "message ends without ME";
inline constexpr std::string_view kBytesAfterMe = "bytes after the record with ME";
inline constexpr std::string_view kChunkedNotFinished = "chunked record not finished";
inline constexpr std::string_view kLaterChunkWithType = "later chunk with a type";
inline constexpr std::string_view kLaterChunkWithId = "later chunk with an ID";
inline constexpr std::string_view kChunkNotUnchanged = "chunk of TNF other than unchanged";
inline constexpr std::string_view kUnchangedOutsideChunks = "TNF unchanged outside a chunked record";
inline constexpr std::string_view kEmptyRecordNotEmpty = "empty record with a type, ID or payload";
inline constexpr std::string_view kRecordWithoutType = "record without a type";
inline constexpr std::string_view kUnknownWithType = "unknown record with a type";
inline constexpr std::string_view kReservedTnf = "reserved TNF 7";

// ---- Type 4 tags (files of the NDEF application, by identifier) ----
// unsupported card: NAME without an NDEF application (the application SELECT
// answered 6A 82)
std::string withoutNdefApplication(std::string_view name);
// 寫入失敗: NDEF application answered XX YY / read failed: NDEF application
// answered XX YY (any other refusal of the application SELECT)
std::string applicationWriteRefused(std::span<const std::uint8_t> answer);
std::string applicationReadRefused(std::span<const std::uint8_t> answer);
// 寫入失敗: file E1 0X answered XX YY (as answeredStatus; an answer that ends in
// 90 00 but holds too little is shown whole, as readRefused shows it)
std::string fileWriteRefused(std::uint16_t file, std::span<const std::uint8_t> answer);
// read failed: file E1 0X answered XX YY (likewise)
std::string fileReadRefused(std::uint16_t file, std::span<const std::uint8_t> answer);
// 寫入失敗: file E1 0X reads back XX .. at offset N (up to four bytes from the
// first that differs)
std::string fileReadsBack(std::uint16_t file, std::size_t offset, std::span<const std::uint8_t> bytes);

// ---- card trace lines ----
// Tag data area: N bytes
std::string dataAreaLine(std::size_t bytes);
// Closing command: TEXT (the closing reader command's exchange failed after
// the write was read back; TEXT is the PC/SC error text)
std::string closingCommandFailed(std::string_view text);

// The status word of a refused answer as "XX YY"; a shorter answer as its
// bytes, "nothing" when empty.
std::string answeredStatus(std::span<const std::uint8_t> answer);

}  // namespace nfc::texts
