// bench-client seq: card operations one after another over one keep-alive
// connection, timed after a warm-up.
#include <cstdio>
#include <string>
#include <vector>

#include "common.hpp"
#include "drivers.hpp"

namespace bench {

using namespace httpc;

int runSeq(const Arguments& args) {
    const Service s = Service::from(args);
    const std::string op = args.text("--op", "uid");
    const long count = args.number("--count", 1000);
    const long warmup = args.number("--warmup", 20);
    const long bytes = writeBytes(args);
    HttpClient c(s.port, s.host);
    c.connect();
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (long i = -warmup; i < count; ++i) {
        bool write = op == "write" || (op == "mixed" && (i & 1));
        auto t0 = Clock::now();
        std::string wrong = cardOperation(c, s, bytes, write, 0, i);
        double t = microsSince(t0);
        if (!wrong.empty()) {
            std::fprintf(stderr, "bench-client: request %ld: %s\n", i, wrong.c_str());
            return 1;
        }
        if (i >= 0) us.push_back(t);
    }
    std::printf("%s\n", describe("service-" + op, summarize(us)).c_str());
    return 0;
}

}  // namespace bench
