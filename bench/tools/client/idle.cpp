// bench-client idle: the service's memory, threads and descriptors while it
// holds N idle keep-alive connections, against the idle service.
#include <cstdio>
#include <string>
#include <vector>

#include "common.hpp"
#include "drivers.hpp"
#include "requests.hpp"

namespace bench {

using namespace httpc;

int runIdle(const Arguments& args) {
    const Measured m = Measured::from(args);
    const Service& s = m.service;
    const long connections = args.number("--connections", 1000);
    std::printf("descriptor_limit=%llu\n", static_cast<unsigned long long>(raiseDescriptorLimit()));
    printStats("start", procStats(m.pid));
    ProcStats before = idleStats(m);

    std::vector<HttpClient> conns;
    conns.reserve(static_cast<std::size_t>(connections));
    Failures wrong;
    for (long i = 0; i < connections; ++i) {
        conns.emplace_back(s.port, s.host);
        conns.back().connect();
    }
    // One request on each, so that each is an idle keep-alive connection after an answer.
    for (auto& c : conns) c.sendRaw(getRequest("/nothing", c.hostHeader()), kAnswerTimeout);
    for (auto& c : conns) {
        std::string w = judge(c.readResponse(kAnswerTimeout), 404, kNotFound);
        if (!w.empty()) wrong.add(w);
    }
    ProcStats held = heldStats(m, "held", wrong);
    conns.clear();
    long delta = static_cast<long>(held.rssKiB) - static_cast<long>(before.rssKiB);
    std::printf("idle_connections=%ld held_minus_idle_kib=%ld\n", connections, delta);
    bool ok = wrong.report("idle");
    return ok ? 0 : 1;
}

}  // namespace bench
