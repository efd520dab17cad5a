// GET /status: the service's version and what a page needs to know before it
// asks for a card: the readers PC/SC lists, the one the card routes would use,
// and whether a card lies on it. Answered from the card monitor's state while
// it runs; otherwise asked of PC/SC on the card thread, queued like a card
// operation, so the I/O thread never waits for PC/SC. Nothing is printed but
// the request log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/card_queue.hpp"
#include "app/event_hub.hpp"
#include "http/context.hpp"
#include "http/json.hpp"

namespace app {

// The version of this build (the CMake project version).
std::string_view version();

// The readers and the card as PC/SC reports them now, without a card cycle:
// a context of its own, the reader list, and one look at the reader that
// `pattern` chooses. PC/SC out of reach or failing reads as no reader.
ReaderStatus readerStatus(nfc::Pcsc& pcsc, std::string_view pattern);

// {"card":…,"code":200,"reader":…,"readers":[…],"version":…}
http::JsonObject statusReply(const ReaderStatus& status);
// {"code":500,"error":…,"version":…} for a look with an error: a page learns
// why the service cannot tell, and which service it is.
http::JsonObject statusReply(const StatusLook& look);

asio::awaitable<void> statusHandler(CardQueue& cards, EventHub& events, http::Context& ctx);

}  // namespace app
