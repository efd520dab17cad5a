// bench-client wait: until the service takes a connection, or --timeout-ms.
#include <cstdio>

#include "common.hpp"
#include "drivers.hpp"

namespace bench {

using namespace httpc;

int runWait(const Arguments& args) {
    const Service s = Service::from(args);
    const long timeoutMs = args.number("--timeout-ms", 10000);
    HttpClient c(s.port, s.host);
    try {
        c.connect(Millis(timeoutMs));
    } catch (const HttpError& e) {
        std::fprintf(stderr, "bench-client: port %u: %s\n", s.port, e.what());
        return 1;
    }
    return 0;
}

}  // namespace bench
