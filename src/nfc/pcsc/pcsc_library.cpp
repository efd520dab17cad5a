#include "nfc/pcsc/pcsc_library.hpp"

#include <algorithm>
#include <memory>

namespace nfc {
namespace {

// Sizes of the first status query's buffers.
constexpr DWORD kStatusReaderChars = 129;
constexpr DWORD kStatusAtrBytes = MAX_ATR_SIZE;

using ReaderString = std::basic_string<ReaderChar>;

// The text up to the first NUL within the first `length` characters.
std::string firstName(const ReaderString& buffer, DWORD length) {
    std::size_t end = std::min<std::size_t>(length, buffer.size());
    std::size_t nul = buffer.find(ReaderChar(0));
    return fromReaderText(buffer.substr(0, std::min(end, nul)));
}

}  // namespace

LONG PcscLibrary::establishContext(SCARDCONTEXT& ctx) {
    return api_.establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
}

LONG PcscLibrary::listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) {
    DWORD length = 0;
    LONG rc = api_.listReaders(ctx, nullptr, nullptr, &length);
    if (rc != SCARD_S_SUCCESS) return rc;
    ReaderString buffer(length, ReaderChar(0));
    rc = api_.listReaders(ctx, nullptr, buffer.data(), &length);
    if (rc != SCARD_S_SUCCESS) return rc;

    // A multi-string: names end with NUL; an empty name or the reported
    // length ends the list.
    names.clear();
    std::size_t end = std::min<std::size_t>(length, buffer.size());
    std::size_t pos = 0;
    while (pos < end) {
        std::size_t nul = buffer.find(ReaderChar(0), pos);
        std::size_t stop = std::min(nul, end);
        if (stop == pos) break;
        names.push_back(fromReaderText(buffer.substr(pos, stop - pos)));
        pos = stop + 1;
    }
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) {
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    LONG rc = api_.connect(ctx, toReaderText(reader).c_str(), SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
    if (rc == SCARD_S_SUCCESS) card = CardHandle{handle, protocol};
    return rc;
}

LONG PcscLibrary::status(const CardHandle& card, CardStatus& status) {
    DWORD readerLength = kStatusReaderChars;
    DWORD atrLength = kStatusAtrBytes;
    ReaderString reader(readerLength, ReaderChar(0));
    Bytes atr(atrLength);
    DWORD state = 0;
    DWORD protocol = 0;
    LONG rc = api_.status(card.handle, reader.data(), &readerLength, &state, &protocol, atr.data(), &atrLength);
    if (rc == SCARD_E_INSUFFICIENT_BUFFER) {
        // Grow each buffer to the reported length where that is larger and
        // ask once more.
        reader.assign(std::max<DWORD>(readerLength, reader.size()), ReaderChar(0));
        atr.assign(std::max<DWORD>(atrLength, atr.size()), 0);
        readerLength = reader.size();
        atrLength = atr.size();
        rc = api_.status(card.handle, reader.data(), &readerLength, &state, &protocol, atr.data(), &atrLength);
    }
    if (rc != SCARD_S_SUCCESS) return rc;
    status.reader = firstName(reader, readerLength);
    status.state = static_cast<std::uint32_t>(state);
    status.protocol = static_cast<std::uint32_t>(protocol);
    atr.resize(std::min<std::size_t>(atrLength, atr.size()));
    status.atr = std::move(atr);
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::transmit(const CardHandle& card, std::span<const std::uint8_t> command, Bytes& response) {
    const SCARD_IO_REQUEST* send = nullptr;
    if (card.protocol == SCARD_PROTOCOL_T0) {
        send = api_.t0Pci;
    } else if (card.protocol == SCARD_PROTOCOL_T1) {
        send = api_.t1Pci;
    } else {
        // The connect asks for T=0 or T=1 only.
        return SCARD_E_PROTO_MISMATCH;
    }
    // The receive buffer is made once per thread, not zeroed for every exchange
    // (a write makes dozens); the response takes only the bytes received.
    thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReceiveBufferSize]);
    DWORD length = kReceiveBufferSize;
    LONG rc = api_.transmit(card.handle, send, command.data(), static_cast<DWORD>(command.size()), nullptr,
                            buffer.get(), &length);
    if (rc != SCARD_S_SUCCESS) return rc;
    response.assign(buffer.get(), buffer.get() + std::min<std::size_t>(length, kReceiveBufferSize));
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::disconnect(const CardHandle& card, DWORD disposition) {
    return api_.disconnect(card.handle, disposition);
}

LONG PcscLibrary::releaseContext(SCARDCONTEXT ctx) { return api_.releaseContext(ctx); }

LONG PcscLibrary::getStatusChange(SCARDCONTEXT ctx, DWORD timeout, std::vector<ReaderState>& readers) {
    std::vector<ReaderString> names(readers.size());
    std::vector<ReaderStateRecord> states(readers.size());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        names[i] = toReaderText(readers[i].reader);
        states[i].szReader = names[i].c_str();
        states[i].dwCurrentState = readers[i].currentState;
    }
    LONG rc = api_.getStatusChange(ctx, timeout, states.data(), static_cast<DWORD>(states.size()));
    if (rc != SCARD_S_SUCCESS) return rc;
    for (std::size_t i = 0; i < readers.size(); ++i) readers[i].eventState = states[i].dwEventState;
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::cancel(SCARDCONTEXT ctx) { return api_.cancel(ctx); }

}  // namespace nfc
