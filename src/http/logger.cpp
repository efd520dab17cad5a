#include "http/logger.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "http/console.hpp"
#include "http/log_format.hpp"
#include "platform/platform.hpp"

namespace http {
namespace {

// The local time for the request log line, converted once per second and thread.
std::tm logTime() {
    thread_local std::time_t convertedAt = -1;
    thread_local std::tm local{};
    std::time_t now = std::time(nullptr);
    if (now != convertedAt) {
        local = platform::localTime(now);
        convertedAt = now;
    }
    return local;
}

}  // namespace

Handler requestLogger() {
    const bool colors = useColors(platform::isTerminal(platform::Stream::out), std::getenv("TERM"));
    return [colors](Context& ctx) -> asio::awaitable<void> {
        auto start = std::chrono::steady_clock::now();
        co_await ctx.next();
        LogLine line;
        line.time = logTime();
        line.status = ctx.status();
        line.latency = std::chrono::steady_clock::now() - start;
        line.client = ctx.request().remoteAddress;
        line.method = ctx.request().method;
        line.path = ctx.request().pathWithQuery();
        line.errors = ctx.errors();
        line.colors = colors;
        writeOut(requestLogLine(line));
    };
}

}  // namespace http
