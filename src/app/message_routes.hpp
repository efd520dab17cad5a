// The routes of whole NDEF messages: GET /ndef reads the tag's message, POST
// /ndef writes one (at once, or on the next tag with wait=S; with readonly=1
// it locks the tag after the write), POST /ndef/readonly makes the tag
// read-only, and the readings that GET /events?ndef=1 follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/card_monitor.hpp"
#include "app/card_queue.hpp"
#include "app/event_hub.hpp"
#include "app/settings.hpp"
#include "app/tap_writes.hpp"
#include "http/context.hpp"
#include "http/json.hpp"

namespace app {

// The longest wait=S a write may ask for, in seconds.
inline constexpr unsigned kLongestWait = 600;

// {"code":200,"message":BASE64,"serialNumber":"04:a2:...","tag":{"capacity":N,
// "type":T,"writable":B}}, or {"code":500,"error":TEXT}.
http::JsonObject ndefReadReply(const nfc::NdefRead& read);
// A UID as Web NFC gives a serial number: lower-case hex bytes joined by ":".
std::string serialNumber(const nfc::Bytes& uid);

// The event of a reading: "reading" with {"message":...,"serialNumber":...},
// or "readingerror" with {"error":...,"serialNumber":...}.
struct ReadingEvent {
    std::string_view name;
    std::string data;
};
ReadingEvent readingEvent(const nfc::NdefRead& read);

// Reads the tag of `arrival` through the card queue and publishes its reading.
void askReading(CardQueue& cards, EventHub& events, std::uint64_t arrival);

// What the monitor does for each arrival after the UID read: a waiting write
// first, then the reading, so that the reading shows what the tag holds after it.
CardMonitor::Arrived cardArrivals(CardQueue& cards, EventHub& events, TapWrites& taps);

asio::awaitable<void> getNdefHandler(CardQueue& cards, http::Context& ctx);
// A lock, asked with readonly=1 or by POST /ndef/readonly, is refused (403)
// unless lockRefusal lets the request ask it.
asio::awaitable<void> postNdefHandler(CardQueue& cards, EventHub& events, TapWrites& taps, const Access& access,
                                      http::Context& ctx);
asio::awaitable<void> postReadOnlyHandler(CardQueue& cards, EventHub& events, TapWrites& taps, const Access& access,
                                          http::Context& ctx);

}  // namespace app
