// nfc-bridge: an HTTP service on port 8088 that lets a web page read the UID of the
// card on the first PC/SC reader and write a web address into an NFC Type 2 tag.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "http/console.hpp"
#include "http/cors.hpp"
#include "http/engine.hpp"
#include "http/log_format.hpp"
#include "http/logger.hpp"
#include "http/mode.hpp"
#include "http/recovery.hpp"
#include "http/server.hpp"
#include "http/worker.hpp"
#include "nfc/nfc.hpp"
#include "platform/platform.hpp"

namespace {

// Card operations block; they run one at a time, in arrival order, on this thread.
http::Worker* cardThread = nullptr;

http::JsonObject reply(const nfc::Result& result, const char* member) {
    if (result.error) return {{"code", std::int64_t{500}}, {"error", *result.error}};
    return {{"code", std::int64_t{200}}, {member, result.text}};
}

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the jobs and replies below are named variables.)
boost::asio::awaitable<void> getNfcCidHandler(http::Context& ctx) {
    auto job = [] { return nfc::GetNfcId(); };
    nfc::Result result = co_await cardThread->run(job);
    http::JsonObject body = reply(result, "sid");
    co_await ctx.json(200, body);
}

boost::asio::awaitable<void> writeNfcHandler(http::Context& ctx) {
    std::optional<std::string> field = co_await ctx.postForm("data");
    std::string data = field.value_or("");
    http::writeOut("data " + data + "\n");
    auto job = [&data] { return nfc::WriteNfcCard(data); };
    nfc::Result result = co_await cardThread->run(job);
    if (!result.error) result.text = "寫入成功";
    http::JsonObject body = reply(result, "msg");
    co_await ctx.json(200, body);
}

[[noreturn]] void startupFailure(const std::string& text) {
    http::writeErr(text + "\n" + http::stackTrace(2));
    std::exit(2);
}

}  // namespace

int main() {
    // The console is written without buffering; the HTTP layer's lines bypass stdio
    // altogether, and this keeps anything else that prints in step with them.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The time zone loaded now, while descriptors are plentiful (the first local time
    // could otherwise be asked for while accepting fails for want of them), and on
    // Windows the console set up for UTF-8 and colours.
    platform::startProcess();

    if (auto error = nfc::LoadPcsc()) startupFailure(*error);
    const char* modeValue = std::getenv(http::modeVariable);
    auto mode = http::parseMode(modeValue);
    if (!mode)
        startupFailure(std::string(http::modeVariable) + " is set to " + http::quote(modeValue) +
                       ", which is not a mode: set it to \"debug\", \"release\" or \"test\"" +
                       " (unset or empty means \"debug\")");
    http::setMode(*mode);

    http::Worker worker;
    cardThread = &worker;

    http::Engine engine({http::requestLogger(), http::recoveryMiddleware()});
    http::debugNotice("[WARNING] The engine was created with the request logger and the recovery "
                      "middleware already attached.\n");
    http::debugNotice("[WARNING] Running in \"debug\" mode. In production, switch to \"release\" mode "
                      "by starting the service with NFC_BRIDGE_MODE=release in its environment.\n");

    http::CorsConfig corsConfig = http::defaultCorsConfig();
    corsConfig.allowAllOrigins = true;
    engine.use(http::corsMiddleware(corsConfig));

    engine.handle("GET", "/getnfcid", "main.getNfcCidHandler", getNfcCidHandler);
    engine.handle("POST", "/writenfc", "main.writeNfcHandler", writeNfcHandler);

    const std::string address = ":8088";
    http::debugNotice("Listening and serving HTTP on " + address);
    http::Server server(engine);
    std::string error;
    if (auto failed = server.listen(address)) error = *failed;
    else error = server.serve();
    http::debugError(error);
    http::writeErr(http::stampedLine(http::localNow(), error));
    return 1;
}
