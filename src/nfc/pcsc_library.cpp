#include "nfc/pcsc_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace nfc {
namespace {

// Sizes of the first status query's buffers.
constexpr DWORD kStatusReaderChars = 129;
constexpr DWORD kStatusAtrBytes = MAX_ATR_SIZE;

// Looks up one symbol; on failure returns the text for the start-up report.
template <typename T>
std::optional<std::string> lookUp(void* handle, const char* soname, const char* name, T& out) {
    dlerror();
    void* address = dlsym(handle, name);
    if (const char* failure = dlerror()) {
        return std::string("cannot find ") + name + " in " + soname + ": " + failure;
    }
    if (address == nullptr) {
        return std::string("cannot find ") + name + " in " + soname + ": symbol is null";
    }
    out = reinterpret_cast<T>(address);
    return std::nullopt;
}

// The text up to the first NUL within the first `length` characters.
std::string firstName(const std::string& buffer, DWORD length) {
    std::size_t end = std::min<std::size_t>(length, buffer.size());
    std::size_t nul = buffer.find('\0');
    return buffer.substr(0, std::min(end, nul));
}

}  // namespace

std::optional<std::string> loadPcscApi(const char* soname, PcscApi& api) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* failure = dlerror();
        return std::string("cannot load ") + soname + ": " + (failure ? failure : "unknown error");
    }
    PcscApi found;
    std::optional<std::string> error;
    (error = lookUp(handle, soname, "SCardEstablishContext", found.establishContext)) ||
        (error = lookUp(handle, soname, "SCardReleaseContext", found.releaseContext)) ||
        (error = lookUp(handle, soname, "SCardListReaders", found.listReaders)) ||
        (error = lookUp(handle, soname, "SCardConnect", found.connect)) ||
        (error = lookUp(handle, soname, "SCardStatus", found.status)) ||
        (error = lookUp(handle, soname, "SCardTransmit", found.transmit)) ||
        (error = lookUp(handle, soname, "SCardDisconnect", found.disconnect)) ||
        (error = lookUp(handle, soname, "SCardGetStatusChange", found.getStatusChange)) ||
        (error = lookUp(handle, soname, "SCardCancel", found.cancel)) ||
        (error = lookUp(handle, soname, "pcsc_stringify_error", found.stringifyError)) ||
        (error = lookUp(handle, soname, "g_rgSCardT0Pci", found.t0Pci)) ||
        (error = lookUp(handle, soname, "g_rgSCardT1Pci", found.t1Pci));
    if (error) {
        dlclose(handle);
        return error;
    }
    api = found;
    return std::nullopt;
}

LONG PcscLibrary::establishContext(SCARDCONTEXT& ctx) {
    return api_.establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
}

LONG PcscLibrary::listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) {
    DWORD length = 0;
    LONG rc = api_.listReaders(ctx, nullptr, nullptr, &length);
    if (rc != SCARD_S_SUCCESS) return rc;
    std::string buffer(length, '\0');
    rc = api_.listReaders(ctx, nullptr, buffer.data(), &length);
    if (rc != SCARD_S_SUCCESS) return rc;

    // A multi-string: names end with NUL; an empty name or the reported
    // length ends the list.
    names.clear();
    std::size_t end = std::min<std::size_t>(length, buffer.size());
    std::size_t pos = 0;
    while (pos < end) {
        std::size_t nul = buffer.find('\0', pos);
        std::size_t stop = std::min(nul, end);
        if (stop == pos) break;
        names.push_back(buffer.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) {
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    LONG rc = api_.connect(ctx, reader.c_str(), SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
    if (rc == SCARD_S_SUCCESS) card = CardHandle{handle, protocol};
    return rc;
}

LONG PcscLibrary::status(const CardHandle& card, CardStatus& status) {
    DWORD readerLength = kStatusReaderChars;
    DWORD atrLength = kStatusAtrBytes;
    std::string reader(readerLength, '\0');
    Bytes atr(atrLength);
    DWORD state = 0;
    DWORD protocol = 0;
    LONG rc = api_.status(card.handle, reader.data(), &readerLength, &state, &protocol, atr.data(),
                          &atrLength);
    if (rc == SCARD_E_INSUFFICIENT_BUFFER) {
        // Grow each buffer to the reported length where that is larger and
        // ask once more.
        reader.assign(std::max<DWORD>(readerLength, reader.size()), '\0');
        atr.assign(std::max<DWORD>(atrLength, atr.size()), 0);
        readerLength = reader.size();
        atrLength = atr.size();
        rc = api_.status(card.handle, reader.data(), &readerLength, &state, &protocol, atr.data(),
                         &atrLength);
    }
    if (rc != SCARD_S_SUCCESS) return rc;
    status.reader = firstName(reader, readerLength);
    status.state = static_cast<std::uint32_t>(state);
    status.protocol = static_cast<std::uint32_t>(protocol);
    atr.resize(std::min<std::size_t>(atrLength, atr.size()));
    status.atr = std::move(atr);
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::transmit(const CardHandle& card, std::span<const std::uint8_t> command,
                           Bytes& response) {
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
    LONG rc = api_.transmit(card.handle, send, command.data(), static_cast<DWORD>(command.size()),
                            nullptr, buffer.get(), &length);
    if (rc != SCARD_S_SUCCESS) return rc;
    response.assign(buffer.get(), buffer.get() + std::min<std::size_t>(length, kReceiveBufferSize));
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::disconnect(const CardHandle& card, DWORD disposition) {
    return api_.disconnect(card.handle, disposition);
}

LONG PcscLibrary::releaseContext(SCARDCONTEXT ctx) {
    return api_.releaseContext(ctx);
}

LONG PcscLibrary::getStatusChange(SCARDCONTEXT ctx, DWORD timeout, std::vector<ReaderState>& readers) {
    std::vector<SCARD_READERSTATE> states(readers.size());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        states[i].szReader = readers[i].reader.c_str();
        states[i].dwCurrentState = readers[i].currentState;
    }
    LONG rc = api_.getStatusChange(ctx, timeout, states.data(), static_cast<DWORD>(states.size()));
    if (rc != SCARD_S_SUCCESS) return rc;
    for (std::size_t i = 0; i < readers.size(); ++i) readers[i].eventState = states[i].dwEventState;
    return SCARD_S_SUCCESS;
}

LONG PcscLibrary::cancel(SCARDCONTEXT ctx) {
    return api_.cancel(ctx);
}

std::string PcscLibrary::message(LONG status) {
    const char* text = api_.stringifyError(status);
    return text ? text : "";
}

}  // namespace nfc
