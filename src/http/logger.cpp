#include "http/logger.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "console/write.hpp"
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

class RequestLogger final : public Middleware {
public:
    explicit RequestLogger(bool colors) : colors_(colors) {}

    void after(Context& ctx) override {
        LogLine line;
        line.time = logTime();
        line.status = static_cast<int>(ctx.status());
        line.latency = std::chrono::steady_clock::now() - ctx.started();
        line.client = ctx.request().remoteAddress;
        line.method = ctx.request().method;
        line.path = ctx.request().pathWithQuery();
        line.errors = ctx.errors();
        line.colors = colors_;
        // One buffer per thread, reused: the line is written for every request.
        thread_local std::string text;
        text.clear();
        appendRequestLogLine(text, line);
        console::writeOut(text);
    }

private:
    const bool colors_;
};

}  // namespace

MiddlewarePtr requestLogger() {
    // Read once, while the engine is built on the main thread: nothing sets the environment.
    const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe)
    return std::make_shared<RequestLogger>(useColors(platform::isTerminal(platform::Stream::out), term));
}

}  // namespace http
