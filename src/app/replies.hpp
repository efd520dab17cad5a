// The reply objects of the card routes and the echo line of a write (their
// words are in app/texts.hpp).
#pragma once

#include <string>
#include <string_view>

#include "http/context.hpp"
#include "http/json.hpp"
#include "nfc/result.hpp"

namespace app {

// {"code":200,<member>:<text>} on success, {"code":500,"error":<text>} on failure.
http::JsonObject reply(const nfc::Result& result, const char* member);

// A write's body that broke off (Context::bodyCutOff): what the client meant
// to write is unknown, and a write of what arrived would replace what the tag
// holds with it. Answers 400 without a body where the client can still read
// one, else drops the connection; the request log says why. True when the
// body was cut off and so answered.
bool refuseCutBody(http::Context& ctx);

// "data " + the posted text + line end. Text prints as it came (UTF-8 and
// backslashes unchanged), but the console controls (text::escapeControls: C0,
// DEL, C1, bidirectional) and bytes that are not UTF-8 show as \xHH or \uHHHH,
// so that a posted text cannot break, forge, recolour or reorder console lines.
std::string echoLine(std::string_view data);

}  // namespace app
