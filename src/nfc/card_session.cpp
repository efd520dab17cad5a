#include "nfc/card_session.hpp"

#include "nfc/bytes_text.hpp"
#include "nfc/card_kind.hpp"
#include "nfc/classic/classic_tag.hpp"
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef_tag.hpp"
#include "nfc/operations.hpp"
#include "nfc/pcsc/reader_choice.hpp"
#include "nfc/texts.hpp"
#include "nfc/type2/type2_tag.hpp"
#include "nfc/type4/type4_tag.hpp"

#include <memory>
#include <thread>
#include <utility>

namespace nfc {

OpenCard::OpenCard(OpenCard&& other) noexcept
    : pcsc_(other.pcsc_), card_(other.card_), owned_(std::exchange(other.owned_, false)) {}

OpenCard::~OpenCard() {
    if (owned_) pcsc_->disconnect(card_, SCARD_RESET_CARD);
}

namespace {

// The one place the card kind picks the tag type; none for a card nothing is
// sent to after its ATR.
std::unique_ptr<NdefTag> tagFor(CardLink& link, const CardKind& kind) {
    switch (kind.handling) {
        case CardKind::Handling::Type2:
        case CardKind::Handling::Probe: return std::make_unique<Type2Tag>(link, kind);
        case CardKind::Handling::Type4: return std::make_unique<Type4Tag>(link, kind);
        case CardKind::Handling::Classic: return std::make_unique<ClassicTag>(link, kind);
        case CardKind::Handling::Unsupported: break;
    }
    return nullptr;
}

}  // namespace

CardSession::CardSession(Pcsc& library, Sink console, std::string readerPattern)
    : pcsc_(library),
      sink_(std::move(console)),
      pattern_(std::move(readerPattern)),
      pause_([](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }) {}

void CardSession::print(std::string line) const {
    line += '\n';
    sink_(line);
}

void CardSession::replaceContext(std::optional<SCARDCONTEXT> next) {
    // pcscd serves every context with a thread of its own and caps their
    // number: a context left open per operation would exhaust it, so at most
    // one replaced context waits for its release.
    releaseReplaced();
    replaced_ = ctx_;
    ctx_ = next;
}

void CardSession::releaseReplaced() {
    if (replaced_) pcsc_.releaseContext(*std::exchange(replaced_, std::nullopt));
}

std::optional<Error> CardSession::initReader() {
    SCARDCONTEXT fresh = 0;
    LONG rc = pcsc_.establishContext(fresh);
    if (rc != SCARD_S_SUCCESS) {
        replaceContext(std::nullopt);  // `readers_` keeps the last listing
        return Error{ErrorKind::NoReaderService, pcsc_.errorText(rc), rc};
    }
    replaceContext(fresh);

    std::vector<std::string> names;
    rc = pcsc_.listReaders(*ctx_, names);
    if (rc != SCARD_S_SUCCESS) {
        readers_.clear();
        return Error{ErrorKind::NoReader, std::string(texts::kReaderNotConnected), rc};
    }
    readers_ = std::move(names);

    print("Found " + std::to_string(readers_.size()) + " readers:");
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        print("[" + std::to_string(i) + "] " + readers_[i]);
    }
    return std::nullopt;
}

LONG CardSession::connect(const std::string& reader, CardHandle& handle) {
    // Another program (a phone tool, a second service) holding the card
    // usually lets go within moments: waiting a little spares the user a
    // failure that is no fault of the card's.
    constexpr auto kInterval = std::chrono::milliseconds(100);
    constexpr int kRetries = 10;  // 1 s
    LONG rc = pcsc_.connect(*ctx_, reader, handle);
    for (int retry = 0; rc == SCARD_E_SHARING_VIOLATION && retry < kRetries; ++retry) {
        pause_(kInterval);
        rc = pcsc_.connect(*ctx_, reader, handle);
    }
    return rc;
}

CardSession::Cycle CardSession::runCardCycle(const std::optional<std::string>& connectFailureText) {
    if (auto error = initReader()) return {std::nullopt, std::move(error)};
    ReaderChoice choice = chooseReader(readers_, pattern_);
    if (choice.error) return {std::nullopt, std::move(choice.error)};

    const std::string& reader = choice.reader;
    print("Connecting to card in  " + reader);
    CardHandle handle;
    if (LONG rc = connect(reader, handle); rc != SCARD_S_SUCCESS) {
        return {std::nullopt,
                Error{ErrorKind::NoCard, connectFailureText ? *connectFailureText : pcsc_.errorText(rc), rc}};
    }
    OpenCard card(pcsc_, handle);

    print("Card status:");
    CardStatus status;
    if (LONG rc = pcsc_.status(card.handle(), status); rc != SCARD_S_SUCCESS) {
        return {std::nullopt, Error{ErrorKind::Pcsc, pcsc_.errorText(rc), rc}};
    }
    print("\treader: " + status.reader);
    print("\tstate: " + hexNumber(status.state));
    print("\tactive protocol: " + hexNumber(status.protocol));
    print("\tatr: " + hexSpaced(status.atr));
    return {std::move(card), std::nullopt, std::move(status.atr)};
}

Result CardSession::getNfcId() {
    Cycle cycle = runCardCycle(std::string(texts::kPlaceCard));
    if (!cycle.card) return {"", std::move(cycle.error)};
    CardLink link(pcsc_, cycle.card->handle(), sink_);
    return readUid(link);
}

Result CardSession::writeNfcCard(std::string_view data) {
    if (auto refused = refuseText(data)) return {"", std::move(refused)};
    Cycle cycle = runCardCycle(std::nullopt);
    if (!cycle.card) return {"", std::move(cycle.error)};
    CardLink link(pcsc_, cycle.card->handle(), sink_);
    const CardKind kind = cardKindFromAtr(cycle.atr);
    link.print("Card: " + kind.name);
    std::unique_ptr<NdefTag> tag = tagFor(link, kind);
    if (!tag) return {"", Error{ErrorKind::TagRefused, texts::unsupportedCard(kind.name)}};
    return writeMessage(*tag, uriMessage(data));
}

TagRead CardSession::readNfcCard() {
    Cycle cycle = runCardCycle(std::nullopt);
    if (!cycle.card) return {RecordKind::Uri, {"", std::move(cycle.error)}};
    CardLink link(pcsc_, cycle.card->handle(), sink_);
    const CardKind kind = cardKindFromAtr(cycle.atr);
    link.print("Card: " + kind.name);
    std::unique_ptr<NdefTag> tag = tagFor(link, kind);
    if (!tag) return {RecordKind::Uri, {"", Error{ErrorKind::TagRefused, texts::unsupportedCard(kind.name)}}};
    return readFirstRecord(*tag);
}

std::optional<Error> CardSession::onTag(Cycle& cycle, Bytes& uid,
                                        const std::function<std::optional<Error>(NdefTag& tag)>& body) {
    CardLink link(pcsc_, cycle.card->handle(), sink_);
    UidRead read = readUidBytes(link);
    if (read.error) return std::move(read.error);
    uid = std::move(read.uid);
    const CardKind kind = cardKindFromAtr(cycle.atr);
    link.print("Card: " + kind.name);
    std::unique_ptr<NdefTag> tag = tagFor(link, kind);
    if (!tag) return Error{ErrorKind::TagRefused, texts::unsupportedCard(kind.name)};
    return body(*tag);
}

NdefRead CardSession::readNdef() {
    NdefRead answer;
    Cycle cycle = runCardCycle(std::nullopt);
    if (!cycle.card) {
        answer.error = std::move(cycle.error);
        return answer;
    }
    answer.error = onTag(cycle, answer.uid, [&answer](NdefTag& tag) {
        WholeMessage whole = readWholeMessage(tag);
        answer.message = std::move(whole.message);
        answer.facts = whole.facts;
        return std::move(whole.error);
    });
    return answer;
}

NdefWrite CardSession::writeNdef(std::span<const std::uint8_t> message, std::size_t bytes, bool overwrite,
                                 bool readOnly) {
    NdefWrite answer;
    if (auto refused = refuseMessage(message, bytes)) {
        answer.error = std::move(refused);
        return answer;
    }
    Cycle cycle = runCardCycle(std::string(texts::kPlaceCard));
    if (!cycle.card) {
        answer.error = std::move(cycle.error);
        return answer;
    }
    answer.error = onTag(cycle, answer.uid, [message, overwrite, readOnly](NdefTag& tag) {
        WriteCheck check = [overwrite, readOnly](NdefTag& opened) -> std::optional<Error> {
            if (readOnly && !opened.lockable())
                return Error{ErrorKind::TagRefused, std::string(texts::kCannotBeReadOnly)};
            if (!overwrite) return refuseOverwrite(opened);
            return std::nullopt;
        };
        Result written = writeMessage(tag, message, check);
        if (written.error || !readOnly) return std::move(written.error);
        return tag.makeReadOnly();
    });
    return answer;
}

NdefWrite CardSession::makeReadOnly() {
    NdefWrite answer;
    Cycle cycle = runCardCycle(std::string(texts::kPlaceCard));
    if (!cycle.card) {
        answer.error = std::move(cycle.error);
        return answer;
    }
    answer.error = onTag(cycle, answer.uid, [](NdefTag& tag) { return makeTagReadOnly(tag).error; });
    return answer;
}

}  // namespace nfc
