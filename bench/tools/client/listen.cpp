// bench-client listen: N listeners of GET /events at once, each once it has its
// state events (the readers, then the card with its UID), against the idle
// service after a warm-up.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common.hpp"
#include "drivers.hpp"

namespace bench {

using namespace httpc;

int runListen(const Arguments& args) {
    const Measured m = Measured::from(args);
    const Service& s = m.service;
    const long listeners = args.number("--listeners", 100);
    std::printf("descriptor_limit=%llu\n", static_cast<unsigned long long>(raiseDescriptorLimit()));
    ProcStats before = idleStats(m);

    std::vector<std::unique_ptr<EventStream>> streams;
    Failures wrong;
    const std::string sid = "\"sid\":\"" + s.uid + "\"";
    for (long i = 0; i < listeners; ++i) {
        streams.push_back(std::make_unique<EventStream>(s.port, "/events", Headers{}, s.host));
        Event readers = streams.back()->next(kAnswerTimeout);
        Event card = streams.back()->next(kAnswerTimeout);
        if (readers.name != "readers") wrong.add("first event " + readers.name + " " + readers.data);
        if (card.name != "card" || card.data.find(sid) == std::string::npos)
            wrong.add("second event " + card.name + " " + card.data);
    }
    ProcStats held = heldStats(m, "listening", wrong);
    streams.clear();
    long delta = static_cast<long>(held.rssKiB) - static_cast<long>(before.rssKiB);
    std::printf("listeners=%ld listening_minus_idle_kib=%ld\n", listeners, delta);
    bool ok = wrong.report("listen");
    return ok ? 0 : 1;
}

}  // namespace bench
