#include "nfc/card_session.hpp"

#include "nfc/bytes_text.hpp"
#include "nfc/card_kind.hpp"
#include "nfc/classic/classic_tag.hpp"
#include "nfc/operations.hpp"
#include "nfc/pcsc/reader_choice.hpp"
#include "nfc/texts.hpp"
#include "nfc/type4/type4_tag.hpp"

#include <array>
#include <thread>

#include <utility>

namespace nfc {

OpenCard::OpenCard(OpenCard&& other) noexcept
    : pcsc(other.pcsc), card(other.card), owned(std::exchange(other.owned, false)) {}

OpenCard::~OpenCard() {
    if (owned) pcsc->disconnect(card, SCARD_RESET_CARD);
}

void CardLink::print(std::string line) const {
    line += '\n';
    sink_(line);
}

std::optional<Error> CardLink::tracedExchange(std::span<const std::uint8_t> command, Bytes& response) {
    print(decimalList(command));
    print("Transmit:");
    print("\tc-apdu: " + hexSpaced(command));
    if (LONG rc = transmit(command, response); rc != SCARD_S_SUCCESS) return pcscError(rc);
    print("\tr-apdu: " + hexSpaced(response));
    return std::nullopt;
}

void CardLink::closeWrite() {
    constexpr std::array<std::uint8_t, 5> kClosingCommand{0xFF, 0x00, 0x52, 0xFF, 0xFF};
    Bytes rsp;
    const LONG rc = transmit(kClosingCommand, rsp);
    print("");
    print(rc == SCARD_S_SUCCESS ? "\tr-apdu: " + hexSpaced(rsp) : texts::closingCommandFailed(pcsc_.errorText(rc)));
    print("Done");
}

CardSession::CardSession(Pcsc& library, Sink console, std::string readerPattern)
    : pcsc(library),
      sink(std::move(console)),
      pattern(std::move(readerPattern)),
      pauseFor([](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }) {}

void CardSession::print(std::string line) const {
    line += '\n';
    sink(line);
}

void CardSession::replaceContext(std::optional<SCARDCONTEXT> next) {
    // pcscd serves every context with a thread of its own and caps their
    // number: a context left open per operation would exhaust it, so at most
    // one replaced context waits for its release.
    releaseReplaced();
    replaced = ctx;
    ctx = next;
}

void CardSession::releaseReplaced() {
    if (replaced) pcsc.releaseContext(*std::exchange(replaced, std::nullopt));
}

std::optional<Error> CardSession::initReader() {
    SCARDCONTEXT fresh = 0;
    LONG rc = pcsc.establishContext(fresh);
    if (rc != SCARD_S_SUCCESS) {
        replaceContext(std::nullopt);  // `readers` keeps the last listing
        return Error{ErrorKind::NoReaderService, pcsc.errorText(rc), rc};
    }
    replaceContext(fresh);

    std::vector<std::string> names;
    rc = pcsc.listReaders(*ctx, names);
    if (rc != SCARD_S_SUCCESS) {
        readers.clear();
        return Error{ErrorKind::NoReader, std::string(texts::kReaderNotConnected), rc};
    }
    readers = std::move(names);

    print("Found " + std::to_string(readers.size()) + " readers:");
    for (std::size_t i = 0; i < readers.size(); ++i) {
        print("[" + std::to_string(i) + "] " + readers[i]);
    }
    return std::nullopt;
}

LONG CardSession::connect(const std::string& reader, CardHandle& handle) {
    // Another program (a phone tool, a second service) holding the card
    // usually lets go within moments: waiting a little spares the user a
    // failure that is no fault of the card's.
    constexpr auto kInterval = std::chrono::milliseconds(100);
    constexpr int kRetries = 10;  // 1 s
    LONG rc = pcsc.connect(*ctx, reader, handle);
    for (int retry = 0; rc == SCARD_E_SHARING_VIOLATION && retry < kRetries; ++retry) {
        pauseFor(kInterval);
        rc = pcsc.connect(*ctx, reader, handle);
    }
    return rc;
}

CardSession::Cycle CardSession::runCardCycle(const std::optional<std::string>& connectFailureText) {
    if (auto error = initReader()) return {std::nullopt, std::move(error)};
    ReaderChoice choice = chooseReader(readers, pattern);
    if (choice.error) return {std::nullopt, std::move(choice.error)};

    const std::string& reader = choice.reader;
    print("Connecting to card in  " + reader);
    CardHandle handle;
    if (LONG rc = connect(reader, handle); rc != SCARD_S_SUCCESS) {
        return {std::nullopt,
                Error{ErrorKind::NoCard, connectFailureText ? *connectFailureText : pcsc.errorText(rc), rc}};
    }
    OpenCard card(pcsc, handle);

    print("Card status:");
    CardStatus status;
    if (LONG rc = pcsc.status(card.handle(), status); rc != SCARD_S_SUCCESS) {
        return {std::nullopt, Error{ErrorKind::Pcsc, pcsc.errorText(rc), rc}};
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
    CardLink link(pcsc, cycle.card->handle(), sink);
    return readUid(link);
}

Result CardSession::writeNfcCard(std::string_view data) {
    if (auto refused = refuseText(data)) return {"", std::move(refused)};
    Cycle cycle = runCardCycle(std::nullopt);
    if (!cycle.card) return {"", std::move(cycle.error)};
    CardLink link(pcsc, cycle.card->handle(), sink);
    const CardKind kind = cardKindFromAtr(cycle.atr);
    link.print("Card: " + kind.name);
    if (kind.handling == CardKind::Handling::Unsupported) {
        return {"", Error{ErrorKind::TagRefused, texts::unsupportedCard(kind.name)}};
    }
    if (kind.handling == CardKind::Handling::Type4) return writeType4(link, data, kind);
    if (kind.handling == CardKind::Handling::Classic) return writeClassic(link, data, kind);
    return writeNdef(link, data, kind);
}

TagRead CardSession::readNfcCard() {
    Cycle cycle = runCardCycle(std::nullopt);
    if (!cycle.card) return {RecordKind::Uri, {"", std::move(cycle.error)}};
    CardLink link(pcsc, cycle.card->handle(), sink);
    const CardKind kind = cardKindFromAtr(cycle.atr);
    link.print("Card: " + kind.name);
    if (kind.handling == CardKind::Handling::Unsupported) {
        return {RecordKind::Uri, {"", Error{ErrorKind::TagRefused, texts::unsupportedCard(kind.name)}}};
    }
    if (kind.handling == CardKind::Handling::Type4) return readType4(link, kind);
    if (kind.handling == CardKind::Handling::Classic) return readClassic(link, kind);
    return readTag(link, kind);
}

}  // namespace nfc
