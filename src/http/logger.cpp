#include "http/logger.hpp"

#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "http/console.hpp"
#include "http/log_format.hpp"

namespace http {

Handler requestLogger() {
    const bool colors = useColors(::isatty(STDOUT_FILENO) == 1, std::getenv("TERM"));
    return [colors](Context& ctx) -> asio::awaitable<void> {
        auto start = std::chrono::steady_clock::now();
        co_await ctx.next();
        LogLine line;
        line.time = localNow();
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
