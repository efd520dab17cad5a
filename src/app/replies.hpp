// The words of the application: the reply objects of the card routes and the
// echo line of a write.
#pragma once

#include <string>
#include <string_view>

#include "http/json.hpp"
#include "nfc/result.hpp"

namespace app {

// {"code":200,<member>:<text>} on success, {"code":500,"error":<text>} on failure.
http::JsonObject reply(const nfc::Result& result, const char* member);

// The success text of a write.
inline constexpr std::string_view kWritten = "寫入成功";
// The error of a write whose form body passed a form limit: no field was read,
// so nothing is written (the bare "https://" would wipe the tag).
inline constexpr std::string_view kBodyOverFormLimit = "data too long: body over the form limit";

// "data " + the posted text + line end. Text prints as it came (UTF-8 and
// backslashes unchanged), but each control character (below 0x20, and 0x7F)
// shows as \xHH, so that a posted text cannot break or forge console lines.
std::string echoLine(std::string_view data);

}  // namespace app
