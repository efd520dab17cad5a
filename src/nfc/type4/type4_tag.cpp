#include "nfc/type4/type4_tag.hpp"

#include "nfc/texts.hpp"

#include <algorithm>

namespace nfc {
namespace {

// READ BINARY and UPDATE BINARY carry the offset in 15 bits (P1 bit 8 would
// announce a short file identifier): nothing from 0x8000 on is reachable.
constexpr std::size_t kMostFileSize = 0x8000;
// NLEN: the message's length in the first two bytes of the NDEF file.
constexpr std::size_t kNlenSize = 2;
constexpr std::array<std::uint8_t, kNlenSize> kEmptyNlen{0x00, 0x00};
// The NDEF File Control TLV's write access condition: its offset in the
// container file, and the value that allows no write.
constexpr std::size_t kWriteAccessOffset = 14;
constexpr std::uint8_t kNoWriteAccess = 0xFF;

Error tagRefused(std::string text) { return Error{ErrorKind::TagRefused, std::move(text)}; }

// Chunk sizes from the container: MLe and MLc, within a short APDU; a tag
// that gives 0 is read and written a byte at a time rather than not at all.
std::size_t chunkOf(std::size_t limit) { return std::clamp<std::size_t>(limit, 1, kMostChunk); }

// 6A 82: file or application not found.
bool notFound(const CardAnswer& answer) {
    if (!answer.refusal) return false;
    const Bytes& sw = *answer.refusal;
    return sw.size() >= 2 && sw[sw.size() - 2] == 0x6A && sw.back() == 0x82;
}

}  // namespace

Error Type4Tag::refusedFile(std::uint16_t file, const Bytes& answer) const {
    return tagRefused(access_ == TagAccess::Write ? texts::fileWriteRefused(file, answer)
                                                  : texts::fileReadRefused(file, answer));
}

// A failed exchange or the tag's refusal as the route's error.
Error Type4Tag::errorOf(std::uint16_t file, CardAnswer& answer) const {
    if (answer.failure) return std::move(*answer.failure);
    return refusedFile(file, *answer.refusal);
}

std::size_t Type4Tag::capacity() const {
    const std::size_t room = std::min(container_->ndefFile->maxSize, kMostFileSize);
    return room > kNlenSize ? room - kNlenSize : 0;
}

std::optional<Error> Type4Tag::open(TagAccess access) {
    access_ = access;
    // Version 2.0's name first; only a tag without it is asked for version
    // 1.0's (Type 4 Tag Operation 2.0, 5.5 and Annex D), so that a version 2
    // tag sees the same commands as before.
    CardAnswer app = files_.selectApplication(NdefApplication::Version2);
    NdefApplication application = NdefApplication::Version2;
    if (notFound(app)) {
        application = NdefApplication::Version1;
        app = files_.selectApplication(application);
    }
    if (app.failure) return std::move(app.failure);
    if (notFound(app)) return tagRefused(texts::withoutNdefApplication(kind_.name));
    if (app.refusal) {
        const Bytes& answer = *app.refusal;
        return tagRefused(access == TagAccess::Write ? texts::applicationWriteRefused(answer)
                                                     : texts::applicationReadRefused(answer));
    }
    if (CardAnswer select = files_.selectFile(kContainerFile); !select.ok()) return errorOf(kContainerFile, select);
    // The container's 15 bytes in one read: MLe is not known yet, and the
    // mapping gives 000F as its least value.
    CardAnswer read = files_.read(0, kType4ContainerSize, kType4ContainerSize);
    if (!read.ok()) return errorOf(kContainerFile, read);
    std::optional<Type4Container> cc = parseType4Container(read.data);
    // The major version goes with the application's name: 2 with version
    // 2.0's, 1 with version 1.0's (Type 4 Tag Operation 2.0, 5.5).
    // A mix is a tag that is not what it claims, and is left alone.
    const unsigned major = application == NdefApplication::Version1 ? 1 : 2;
    if (cc && cc->major != major) return tagRefused(texts::unsupportedMappingVersion(cc->major, cc->minor));
    if (!cc || !cc->ndefFile) {
        // No NDEF File Control TLV where the mapping puts it: the container's
        // bytes are what went wrong.
        Bytes shown = read.data;
        shown.insert(shown.end(), {0x90, 0x00});
        return refusedFile(kContainerFile, shown);
    }
    container_ = cc;
    card_.print(texts::dataAreaLine(capacity()));
    return std::nullopt;
}

std::optional<Error> Type4Tag::selectNdefFile() {
    if (CardAnswer select = files_.selectFile(ndefFile()); !select.ok()) return errorOf(ndefFile(), select);
    return std::nullopt;
}

MessageRead Type4Tag::readMessage() {
    if (auto error = selectNdefFile()) return {{}, std::move(error)};
    const std::size_t readChunk = chunkOf(container_->mle);
    CardAnswer nlen = files_.read(0, kNlenSize, readChunk);
    if (!nlen.ok()) return {{}, errorOf(ndefFile(), nlen)};
    const std::size_t length = std::size_t{nlen.data[0]} << 8 | nlen.data[1];
    if (length > capacity()) return {{}, tagRefused(texts::messagePastDataArea(length, capacity()))};
    CardAnswer message = files_.read(kNlenSize, length, readChunk);
    if (!message.ok()) return {{}, errorOf(ndefFile(), message)};
    return {std::move(message.data), std::nullopt};
}

Placement Type4Tag::place(std::span<const std::uint8_t> message) {
    message_.assign(message.begin(), message.end());
    nlen_ = {static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size() & 0xFF)};
    return {message.size(), capacity(), std::nullopt};
}

// NLEN goes in one update, unless MLc is 1 (the least the mapping allows):
// then in two, its high byte first. Under 256 message bytes that byte is the
// 00 already there, so the length still changes in one update; from 256 on,
// a lift between the two leaves a length that is neither.
std::optional<Error> Type4Tag::updateNlen(std::span<const std::uint8_t> nlen) {
    if (CardAnswer done = files_.update(0, nlen, chunkOf(container_->mlc)); !done.ok()) {
        return errorOf(ndefFile(), done);
    }
    return std::nullopt;
}

std::optional<Error> Type4Tag::writeEmptyLength() {
    if (auto error = selectNdefFile()) return error;
    return updateNlen(kEmptyNlen);
}

std::optional<Error> Type4Tag::writeBody() {
    if (CardAnswer body = files_.update(kNlenSize, message_, chunkOf(container_->mlc)); !body.ok()) {
        return errorOf(ndefFile(), body);
    }
    return std::nullopt;
}

ReadBack Type4Tag::readBackBody() {
    CardAnswer back = files_.read(kNlenSize, message_.size(), chunkOf(container_->mle));
    if (!back.ok()) return {errorOf(ndefFile(), back)};
    const auto [wrote, got] = std::mismatch(message_.begin(), message_.end(), back.data.begin(), back.data.end());
    if (wrote == message_.end()) return {};
    const auto at = static_cast<std::size_t>(wrote - message_.begin());
    return {tagRefused(texts::fileReadsBack(ndefFile(), kNlenSize + at, std::span(back.data).subspan(at))), true};
}

std::optional<Error> Type4Tag::writeLength() { return updateNlen(nlen_); }

ReadBack Type4Tag::readBackLength() {
    CardAnswer stored = files_.read(0, kNlenSize, chunkOf(container_->mle));
    if (!stored.ok()) return {errorOf(ndefFile(), stored)};
    if (std::equal(nlen_.begin(), nlen_.end(), stored.data.begin(), stored.data.end())) return {};
    return {tagRefused(texts::fileReadsBack(ndefFile(), 0, stored.data)), true};
}

void Type4Tag::restoreEmptyLength() { updateNlen(kEmptyNlen); }

std::optional<Error> Type4Tag::makeReadOnly() {
    NdefFileControl& ndef = *container_->ndefFile;
    if (ndef.writeAccess == kNoWriteAccess) return std::nullopt;
    // After a write the NDEF file is the one selected.
    if (CardAnswer select = files_.selectFile(kContainerFile); !select.ok()) return errorOf(kContainerFile, select);
    const std::array<std::uint8_t, 1> none{kNoWriteAccess};
    CardAnswer update = files_.update(kWriteAccessOffset, none, chunkOf(container_->mlc));
    if (update.failure) return std::move(update.failure);
    if (update.refusal) return tagRefused(std::string(texts::kCannotBeReadOnly));
    CardAnswer stored = files_.read(kWriteAccessOffset, none.size(), chunkOf(container_->mle));
    if (!stored.ok()) return errorOf(kContainerFile, stored);
    if (stored.data.front() != kNoWriteAccess) {
        return tagRefused(texts::fileReadsBack(kContainerFile, kWriteAccessOffset, stored.data));
    }
    ndef.writeAccess = kNoWriteAccess;
    return std::nullopt;
}

}  // namespace nfc
