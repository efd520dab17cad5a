// The console output of one POST /writenfc of a service under test, for the
// write tests: from where standard output stands when the window opens to the
// end of that request's log line (and the error lines after it).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rig/rig.hpp"

namespace rig {

// How often `needle` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The request log line of POST /writenfc (with or without a query) ends each
// request's console output; counting them tells when a request is over.
inline std::size_t writeLogLines(const std::string& out) { return count(out, "POST     \"/writenfc"); }

class ConsoleWindow {
public:
    explicit ConsoleWindow(Process& service)
        : service_(service), start_(service.stdoutText().size()), lines_(writeLogLines(service.stdoutText())) {}

    std::string text() {
        EXPECT_TRUE(
            waitUntil([&] { return writeLogLines(service_.stdoutText()) > lines_; }, std::chrono::milliseconds(5000)))
            << "no request log line for the write";
        std::string out = service_.stdoutText().substr(start_);
        // The start-up's listening notice is written once the port listens, so
        // a window opened as soon as the port answers may catch it late (under
        // Wine it comes well after): it belongs to the start, not the request.
        if (const auto end = out.find('\n');
            end != std::string::npos && out.substr(0, end).find("Listening and serving HTTP on ") != std::string::npos)
            out.erase(0, end + 1);
        return out;
    }

private:
    Process& service_;
    std::size_t start_;
    std::size_t lines_;
};

}  // namespace rig
