// bench-client: HTTP drivers of the benchmarks and the soak test of nfc-bridge.
// Every answer is checked byte for byte against what the service must send;
// figures are printed as "key=value" lines; the exit status is 0 only when
// every answer was right and every target held.
//
//   bench-client wait   --port P [--timeout-ms N]
//   bench-client seq    --port P --op uid|write|mixed [--count N] [--warmup N] [--bytes N]
//   bench-client idle   --port P --pid PID [--connections N]
//   bench-client listen --port P --pid PID [--listeners N]
//   bench-client upload --port P --pid PID [--mib N]
//   bench-client queue  --port P [--clients N] [--requests N] [--probe-ms N]
//   bench-client soak   --port P [--connections N] [--total N] --watch NAME=PID [--watch ...]
//                       [--rss-slack-kib N]
//
// Common options: --host A (default 127.0.0.1), --uid HEX (the tag's UID,
// default 04A22B6A3C5D80). Each driver is in the file named after it.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "drivers.hpp"

namespace {

// Every driver's options: any of them is taken by every driver, which ignores
// those it does not read, so that the bench scripts may pass a common set.
const std::vector<std::string> kOptions = {
    "--host",        "--port",          "--uid", "--op",      "--count",    "--warmup",   "--bytes",
    "--connections", "--listeners",     "--mib", "--clients", "--requests", "--probe-ms", "--total",
    "--timeout-ms",  "--rss-slack-kib", "--pid", "--watch"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return bench::usage();
    const std::string cmd = argv[1];
    const auto args = bench::Arguments::parse(argc, argv, 2, kOptions);
    if (!args) return bench::usage();
    try {
        if (cmd == "wait") return bench::runWait(*args);
        if (cmd == "seq") return bench::runSeq(*args);
        if (cmd == "idle") return bench::runIdle(*args);
        if (cmd == "listen") return bench::runListen(*args);
        if (cmd == "upload") return bench::runUpload(*args);
        if (cmd == "queue") return bench::runQueue(*args);
        if (cmd == "soak") return bench::runSoak(*args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-client %s: %s\n", cmd.c_str(), e.what());
        return 1;
    }
    return bench::usage();
}
