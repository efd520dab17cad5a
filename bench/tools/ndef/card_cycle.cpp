#include "ndef/card_cycle.hpp"

#include <cstdio>

namespace bench {
namespace {

void check(LONG rc, const char* what) {
    if (rc != SCARD_S_SUCCESS) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: %s (0x%lx)", what, pcsc_stringify_error(rc),
                      static_cast<unsigned long>(rc));
        throw CardFailure{text};
    }
}

}  // namespace

CardCycle::CardCycle(std::vector<std::uint8_t>& answer) : answer_(answer) {
    check(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), "SCardEstablishContext");
    // A constructor that throws runs no destructor: what was opened so far
    // is closed here.
    try {
        DWORD length = 0;
        check(SCardListReaders(context_, nullptr, nullptr, &length), "SCardListReaders (length)");
        std::string names(length, '\0');
        check(SCardListReaders(context_, nullptr, names.data(), &length), "SCardListReaders");
        const std::string reader = names.c_str();
        if (reader.empty()) throw CardFailure{"no reader"};

        DWORD protocol = 0;
        check(SCardConnect(context_, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           &card_, &protocol),
              "SCardConnect");
        connected_ = true;
        send_ = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;

        char readerName[129];
        DWORD readerLength = sizeof readerName;
        std::uint8_t atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        DWORD state = 0;
        DWORD active = 0;
        check(SCardStatus(card_, readerName, &readerLength, &state, &active, atr, &atrLength), "SCardStatus");
    } catch (const CardFailure&) {
        if (connected_) SCardDisconnect(card_, SCARD_RESET_CARD);
        SCardReleaseContext(context_);
        throw;
    }
}

CardCycle::~CardCycle() {
    if (connected_) SCardDisconnect(card_, SCARD_RESET_CARD);
    SCardReleaseContext(context_);
}

std::span<const std::uint8_t> CardCycle::transmit(std::span<const std::uint8_t> command) {
    auto got = static_cast<DWORD>(answer_.size());
    check(
        SCardTransmit(card_, send_, command.data(), static_cast<DWORD>(command.size()), nullptr, answer_.data(), &got),
        "SCardTransmit");
    if (got < 2 || answer_[got - 2] != 0x90 || answer_[got - 1] != 0x00) {
        char text[64];
        std::snprintf(text, sizeof text, "the card answered %02X %02X to %02X %02X %02X %02X",
                      got >= 2 ? answer_[got - 2] : 0, got >= 2 ? answer_[got - 1] : 0, command[0], command[1],
                      command[2], command[3]);
        throw CardFailure{text};
    }
    return {answer_.data(), got - 2};
}

}  // namespace bench
