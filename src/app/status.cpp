#include "app/status.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#ifndef NFC_BRIDGE_VERSION
// Builds outside the project's own CMake files (the fuzz targets) have no version.
#define NFC_BRIDGE_VERSION "unknown"
#endif

namespace app {

std::string_view version() { return NFC_BRIDGE_VERSION; }

ReaderStatus readerStatus(nfc::Pcsc& pcsc, std::string_view pattern) {
    ReaderStatus status;
    SCARDCONTEXT ctx = 0;
    if (pcsc.establishContext(ctx) != SCARD_S_SUCCESS) return status;
    std::vector<std::string> names;
    if (pcsc.listReaders(ctx, names) == SCARD_S_SUCCESS) status.readers = std::move(names);
    if (std::optional<std::string> reader = readerInUse(status.readers, pattern)) {
        status.reader = *reader;
        // A look without waiting: the state the service knows differs from
        // "unaware", so the call answers at once.
        std::vector<nfc::ReaderState> states{{*reader, SCARD_STATE_UNAWARE, 0}};
        if (pcsc.getStatusChange(ctx, 0, states) == SCARD_S_SUCCESS) {
            const DWORD state = states.front().eventState;
            status.card =
                (state & SCARD_STATE_PRESENT) != 0 && (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) == 0;
        }
    }
    pcsc.releaseContext(ctx);
    return status;
}

http::JsonObject statusReply(const ReaderStatus& status) {
    return {{"card", status.card},
            {"code", std::int64_t{200}},
            {"reader", status.reader},
            {"readers", status.readers},
            {"version", std::string(version())}};
}

http::JsonObject statusReply(const StatusLook& look) {
    if (!look.error) return statusReply(look.status);
    return {{"code", std::int64_t{500}}, {"error", look.error->text}, {"version", std::string(version())}};
}

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the reply is a named variable.) The look's result carries the card queue's
// errors (the deadline, the stop), so that they are answered like the card
// routes' instead of unwinding into the recovery middleware.
asio::awaitable<void> statusHandler(CardQueue& cards, EventHub& events, http::Context& ctx) {
    StatusLook look;
    if (std::optional<ReaderStatus> state = events.state()) {
        look.status = std::move(*state);
    } else {
        look = co_await cards.lookAtReaders();
    }
    http::JsonObject body = statusReply(look);
    ctx.json(200, body);
}

}  // namespace app
