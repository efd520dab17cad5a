#include "nfc/bytes_text.hpp"
#include "nfc/card_module.hpp"

#include <utility>

namespace nfc {

OpenCard::OpenCard(OpenCard&& other) noexcept
    : pcsc(other.pcsc), card(other.card), owned(std::exchange(other.owned, false)) {}

OpenCard::~OpenCard() {
    if (owned) pcsc->disconnect(card, SCARD_RESET_CARD);
}

CardModule::CardModule(Pcsc& library, Sink console) : pcsc(library), sink(std::move(console)) {}

void CardModule::print(std::string line) {
    line += '\n';
    sink(line);
}

void CardModule::replaceContext(std::optional<SCARDCONTEXT> next) {
    // pcscd serves every context with a thread of its own and caps their
    // number: a context left open per operation would exhaust it.
    if (ctx) pcsc.releaseContext(*ctx);
    ctx = next;
}

std::optional<std::string> CardModule::initReader() {
    SCARDCONTEXT fresh = 0;
    LONG rc = pcsc.establishContext(fresh);
    if (rc != SCARD_S_SUCCESS) {
        replaceContext(std::nullopt);  // `readers` keeps the last listing
        return pcsc.errorText(rc);
    }
    replaceContext(fresh);

    std::vector<std::string> names;
    rc = pcsc.listReaders(*ctx, names);
    if (rc != SCARD_S_SUCCESS) {
        readers.clear();
        return "讀卡機未連接";
    }
    readers = std::move(names);

    print("Found " + std::to_string(readers.size()) + " readers:");
    for (std::size_t i = 0; i < readers.size(); ++i) {
        print("[" + std::to_string(i) + "] " + readers[i]);
    }
    return std::nullopt;
}

CardModule::Cycle CardModule::runCardCycle(const std::optional<std::string>& connectFailureText) {
    if (auto error = initReader()) return {std::nullopt, *error};
    if (readers.empty()) return {std::nullopt, "No NFC reader found"};

    const std::string& reader = readers.front();
    print("Connecting to card in  " + reader);
    CardHandle handle;
    if (LONG rc = pcsc.connect(*ctx, reader, handle); rc != SCARD_S_SUCCESS) {
        return {std::nullopt, connectFailureText ? *connectFailureText : pcsc.errorText(rc)};
    }
    OpenCard card(pcsc, handle);

    print("Card status:");
    CardStatus status;
    if (LONG rc = pcsc.status(card.handle(), status); rc != SCARD_S_SUCCESS) {
        return {std::nullopt, pcsc.errorText(rc)};
    }
    print("\treader: " + status.reader);
    print("\tstate: " + hexNumber(status.state));
    print("\tactive protocol: " + hexNumber(status.protocol));
    print("\tatr: " + hexSpaced(status.atr));
    return {std::move(card), {}};
}

}  // namespace nfc
