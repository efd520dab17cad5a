#include "nfc/type4/type4_tag.hpp"

#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef/ndef_parse.hpp"
#include "nfc/texts.hpp"
#include "nfc/type4/type4_container.hpp"
#include "nfc/type4/type4_files.hpp"

#include <algorithm>
#include <array>

namespace nfc {
namespace {

// READ BINARY and UPDATE BINARY carry the offset in 15 bits (P1 bit 8 would
// announce a short file identifier): nothing from 0x8000 on is reachable.
constexpr std::size_t kMostFileSize = 0x8000;
// NLEN: the message's length in the first two bytes of the NDEF file.
constexpr std::size_t kNlenSize = 2;

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// Which route runs, for the texts of a refusal.
enum class Route { Write, Read };

Error refusedFile(Route route, std::uint16_t file, const Bytes& answer) {
    return tagRefused(route == Route::Write ? texts::fileWriteRefused(file, answer)
                                            : texts::fileReadRefused(file, answer));
}

// A failed exchange or the tag's refusal as the route's error.
Error errorOf(Route route, std::uint16_t file, FileAnswer& answer) {
    if (answer.failure) return std::move(*answer.failure);
    return refusedFile(route, file, *answer.refusal);
}

// The NDEF application opened as far as its NDEF file: the container read and
// judged, the data area line printed, the NDEF file selected.
struct Opened {
    std::optional<Type4Container> cc;  // with its NDEF file, when opened
    std::optional<Error> error;
};

// Chunk sizes from the container: MLe and MLc, within a short APDU; a tag
// that gives 0 is read and written a byte at a time rather than not at all.
std::size_t chunkOf(std::size_t limit) { return std::clamp<std::size_t>(limit, 1, kMostChunk); }

// The file's room for NLEN and the message, within the offsets a command reaches.
std::size_t fileRoom(const NdefFileControl& file) { return std::min(file.maxSize, kMostFileSize); }

// 6A 82: file or application not found.
bool notFound(const FileAnswer& answer) {
    if (!answer.refusal) return false;
    const Bytes& sw = *answer.refusal;
    return sw.size() >= 2 && sw[sw.size() - 2] == 0x6A && sw.back() == 0x82;
}

// `check` runs between the container's line and the NDEF file's SELECT: the
// write's refusals, which must come before anything of the file is touched.
template <typename Check>
Opened open(CardLink& card, Type4Files& files, const CardKind& kind, Route route, Check check) {
    // Version 2.0's name first; only a tag without it is asked for version
    // 1.0's (Type 4 Tag Operation 2.0, 5.5 and Annex D), so that a version 2
    // tag sees the same commands as before.
    FileAnswer app = files.selectApplication(NdefApplication::Version2);
    NdefApplication application = NdefApplication::Version2;
    if (notFound(app)) {
        application = NdefApplication::Version1;
        app = files.selectApplication(application);
    }
    if (app.failure) return {std::nullopt, std::move(app.failure)};
    if (notFound(app)) return {std::nullopt, tagRefused(texts::withoutNdefApplication(kind.name))};
    if (app.refusal) {
        const Bytes& answer = *app.refusal;
        return {std::nullopt, tagRefused(route == Route::Write ? texts::applicationWriteRefused(answer)
                                                               : texts::applicationReadRefused(answer))};
    }
    if (FileAnswer select = files.selectFile(kContainerFile); select.failure || select.refusal) {
        return {std::nullopt, errorOf(route, kContainerFile, select)};
    }
    // The container's 15 bytes in one read: MLe is not known yet, and the
    // mapping gives 000F as its least value.
    FileAnswer read = files.read(0, kType4ContainerSize, kType4ContainerSize);
    if (read.failure || read.refusal) return {std::nullopt, errorOf(route, kContainerFile, read)};
    std::optional<Type4Container> cc = parseType4Container(read.data);
    // The major version goes with the application's name: 2 with version
    // 2.0's, 1 with version 1.0's (Type 4 Tag Operation 2.0, 5.5).
    // A mix is a tag that is not what it claims, and is left alone.
    const unsigned major = application == NdefApplication::Version1 ? 1 : 2;
    if (cc && cc->major != major) {
        return {std::nullopt, tagRefused(texts::unsupportedMappingVersion(cc->major, cc->minor))};
    }
    if (!cc || !cc->ndefFile) {
        // No NDEF File Control TLV where the mapping puts it: the container's
        // bytes are what went wrong.
        Bytes shown = read.data;
        shown.insert(shown.end(), {0x90, 0x00});
        return {std::nullopt, refusedFile(route, kContainerFile, shown)};
    }
    const NdefFileControl& file = *cc->ndefFile;
    card.print(texts::dataAreaLine(fileRoom(file) > kNlenSize ? fileRoom(file) - kNlenSize : 0));
    if (std::optional<Error> refused = check(*cc)) return {std::nullopt, std::move(refused)};
    if (FileAnswer select = files.selectFile(file.file); select.failure || select.refusal) {
        return {std::nullopt, errorOf(route, file.file, select)};
    }
    return {cc, std::nullopt};
}

}  // namespace

Result writeType4(CardLink& card, std::string_view data, const CardKind& kind) {
    Type4Files files(card);
    const std::vector<std::uint8_t> message = uriMessage(data);
    Opened opened = open(card, files, kind, Route::Write, [&](const Type4Container& cc) -> std::optional<Error> {
        const NdefFileControl& file = *cc.ndefFile;
        if (file.writeAccess != 0x00) return tagRefused(std::string(texts::kReadOnly));
        const std::size_t holds = fileRoom(file) > kNlenSize ? fileRoom(file) - kNlenSize : 0;
        if (message.size() > holds) return tagRefused(texts::dataTooLongForTag(message.size(), holds));
        return std::nullopt;
    });
    if (!opened.cc) return {"", std::move(opened.error)};
    const std::uint16_t file = opened.cc->ndefFile->file;
    const std::size_t readChunk = chunkOf(opened.cc->mle);
    const std::size_t writeChunk = chunkOf(opened.cc->mlc);
    // NLEN goes in one update, unless MLc is 1 (the least the mapping allows):
    // then in two, its high byte first. Under 256 message bytes that byte is
    // the 00 already there, so the length still changes in one update; from
    // 256 on, a lift between the two leaves a length that is neither.
    const std::size_t nlenChunk = writeChunk;

    // NLEN 00 00 first and the real length last: a tag lifted in between
    // holds an empty message, never the new length over old or missing bytes.
    constexpr std::array<std::uint8_t, kNlenSize> kEmpty{0x00, 0x00};
    const std::array<std::uint8_t, kNlenSize> nlen{static_cast<std::uint8_t>(message.size() >> 8),
                                                   static_cast<std::uint8_t>(message.size() & 0xFF)};
    if (FileAnswer empty = files.update(0, kEmpty, nlenChunk); empty.failure || empty.refusal) {
        return {"", errorOf(Route::Write, file, empty)};
    }
    if (FileAnswer body = files.update(kNlenSize, message, writeChunk); body.failure || body.refusal) {
        return {"", errorOf(Route::Write, file, body)};
    }
    // A chunk answered 90 00 but not stored is caught before NLEN announces it.
    FileAnswer back = files.read(kNlenSize, message.size(), readChunk);
    if (back.failure || back.refusal) return {"", errorOf(Route::Write, file, back)};
    const auto [wrote, got] = std::mismatch(message.begin(), message.end(), back.data.begin(), back.data.end());
    if (wrote != message.end()) {
        const auto at = static_cast<std::size_t>(wrote - message.begin());
        return {"", tagRefused(texts::fileReadsBack(file, kNlenSize + at, std::span(back.data).subspan(at)))};
    }
    if (FileAnswer real = files.update(0, nlen, nlenChunk); real.failure || real.refusal) {
        return {"", errorOf(Route::Write, file, real)};
    }
    FileAnswer stored = files.read(0, kNlenSize, readChunk);
    if (stored.failure || stored.refusal) return {"", errorOf(Route::Write, file, stored)};
    if (!std::equal(nlen.begin(), nlen.end(), stored.data.begin(), stored.data.end())) {
        // An NLEN that is not the real one may announce a broken message: back
        // to the empty one, whatever that update answers.
        files.update(0, kEmpty, nlenChunk);
        return {"", tagRefused(texts::fileReadsBack(file, 0, stored.data))};
    }
    card.print("Done");
    return {"", std::nullopt};
}

TagRead readType4(CardLink& card, const CardKind& kind) {
    auto failed = [](Error error) { return TagRead{RecordKind::Uri, {"", std::move(error)}}; };
    Type4Files files(card);
    Opened opened = open(card, files, kind, Route::Read, [](const Type4Container&) { return std::nullopt; });
    if (!opened.cc) return failed(std::move(*opened.error));
    const NdefFileControl& control = *opened.cc->ndefFile;
    const std::size_t readChunk = chunkOf(opened.cc->mle);

    FileAnswer nlen = files.read(0, kNlenSize, readChunk);
    if (nlen.failure || nlen.refusal) return failed(errorOf(Route::Read, control.file, nlen));
    const std::size_t length = std::size_t{nlen.data[0]} << 8 | nlen.data[1];
    const std::size_t holds = fileRoom(control) > kNlenSize ? fileRoom(control) - kNlenSize : 0;
    if (length > holds) return failed(tagRefused(texts::messagePastDataArea(length, holds)));
    FileAnswer message = files.read(kNlenSize, length, readChunk);
    if (message.failure || message.refusal) return failed(errorOf(Route::Read, control.file, message));
    return firstRecord(message.data);
}

}  // namespace nfc
