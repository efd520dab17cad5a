#include "app/replies.hpp"

#include <cstdint>

#include "app/texts.hpp"
#include "text/quote.hpp"

namespace app {

http::JsonObject reply(const nfc::Result& result, const char* member) {
    if (result.error) return {{"code", std::int64_t{500}}, {"error", result.error->text}};
    return {{"code", std::int64_t{200}}, {member, result.text}};
}

bool refuseCutBody(http::Context& ctx) {
    if (!ctx.bodyCutOff().has_value()) return false;
    const http::Context::BodyCutOff cut = *ctx.bodyCutOff();
    ctx.addError(cut.refused ? texts::bodyRefused(cut.received) : texts::bodyCutOff(cut.received));
    ctx.setStatus(400);
    if (cut.answerable) {
        ctx.writeHeaderNow();
    } else {
        ctx.dropConnection();
    }
    return true;
}

std::string echoLine(std::string_view data) {
    std::string line = "data ";
    line.reserve(line.size() + data.size() + 1);
    text::appendEscapedControls(line, data);
    line += '\n';
    return line;
}

}  // namespace app
