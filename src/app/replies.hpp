// The reply objects of the card routes and the echo line of a write (their
// words are in app/texts.hpp).
#pragma once

#include <string>
#include <string_view>

#include "http/json.hpp"
#include "nfc/result.hpp"

namespace app {

// {"code":200,<member>:<text>} on success, {"code":500,"error":<text>} on failure.
http::JsonObject reply(const nfc::Result& result, const char* member);

// "data " + the posted text + line end. Text prints as it came (UTF-8 and
// backslashes unchanged), but the console controls (text::escapeControls: C0,
// DEL, C1, bidirectional) and bytes that are not UTF-8 show as \xHH or \uHHHH,
// so that a posted text cannot break, forge, recolour or reorder console lines.
std::string echoLine(std::string_view data);

}  // namespace app
