// bench-client queue: card operations of many clients at once, with preflights
// and 404s probing on a connection of their own: how long a request waits in
// the card queue, in which order the answers come, and that the probes pass by.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common.hpp"
#include "drivers.hpp"
#include "requests.hpp"

namespace bench {

using namespace httpc;

int runQueue(const Arguments& args) {
    const Service s = Service::from(args);
    const long clients = args.number("--clients", 32);
    const long requests = args.number("--requests", 20);
    const long probeMs = args.number("--probe-ms", 10);
    const long bytes = writeBytes(args);
    // The single operation, one at a time on one connection: reads and writes alternating.
    std::vector<double> single;
    {
        HttpClient c(s.port, s.host);
        for (long i = -4; i < 100; ++i) {
            auto t0 = Clock::now();
            std::string w = cardOperation(c, s, bytes, i & 1, 9999, i);
            double t = microsSince(t0);
            if (!w.empty()) {
                std::fprintf(stderr, "bench-client: single operation: %s\n", w.c_str());
                return 1;
            }
            if (i >= 0) single.push_back(t);
        }
    }
    Summary one = summarize(single);
    std::printf("%s\n", describe("single", one).c_str());

    Failures wrong;
    std::vector<std::vector<double>> waits(static_cast<std::size_t>(clients));
    // Per request: when it was sent and when its answer was read (microseconds since start).
    struct Stamp {
        double sent, done;
    };
    std::vector<std::vector<Stamp>> stamps(static_cast<std::size_t>(clients));
    const auto origin = Clock::now();
    std::atomic<std::size_t> sharing{0};
    std::barrier start(clients + 1);
    std::atomic<bool> loadDone{false};
    std::vector<std::thread> threads;
    for (long t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            HttpClient c(s.port, s.host);
            try {
                c.connect();
            } catch (const HttpError& e) {
                wrong.add(e.what());
            }
            start.arrive_and_wait();
            for (long j = 0; j < requests; ++j) {
                bool write = (t + j) & 1;
                auto t0 = Clock::now();
                std::string w;
                try {
                    w = cardOperation(c, s, bytes, write, t, j);
                } catch (const HttpError& e) {
                    w = e.what();
                    c.close();
                }
                waits[static_cast<std::size_t>(t)].push_back(microsSince(t0));
                stamps[static_cast<std::size_t>(t)].push_back(
                    {std::chrono::duration<double, std::micro>(t0 - origin).count(), microsSince(origin)});
                if (!w.empty()) {
                    if (w.find("Sharing violation") != std::string::npos) ++sharing;
                    wrong.add("client " + std::to_string(t) + " request " + std::to_string(j) + ": " + w);
                }
            }
        });
    }
    // Preflights and 404s on a connection of their own while the card operations queue.
    std::vector<double> probes;
    Failures probeWrong;
    std::thread prober([&] {
        HttpClient c(s.port, s.host);
        c.connect();
        start.arrive_and_wait();
        for (long i = 0; !loadDone.load(); ++i) {
            auto t0 = Clock::now();
            std::string w;
            try {
                if (i & 1)
                    w = judge(c.exchange(getRequest("/nothing", c.hostHeader())), 404, kNotFound);
                else
                    w = judgePreflight(c.exchange(preflightRequest("/writenfc", c.hostHeader())));
            } catch (const HttpError& e) {
                w = e.what();
                c.close();
            }
            probes.push_back(microsSince(t0));
            if (!w.empty()) probeWrong.add(w);
            std::this_thread::sleep_for(Millis(probeMs));
        }
    });
    auto t0 = Clock::now();
    for (auto& th : threads) th.join();
    double wall = microsSince(t0) / 1e6;
    loadDone = true;
    prober.join();

    std::vector<double> all;
    for (const auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    Summary load = summarize(all);
    std::printf("%s\n", describe("queued", load).c_str());
    Summary probe = summarize(probes);
    std::printf("%s\n", describe("probes", probe).c_str());
    // The card thread's pace under the load: gaps between consecutive answers.
    std::vector<Stamp> order;
    for (const auto& v : stamps) order.insert(order.end(), v.begin(), v.end());
    std::sort(order.begin(), order.end(), [](const Stamp& a, const Stamp& b) { return a.done < b.done; });
    std::vector<double> gaps;
    for (std::size_t i = 1; i < order.size(); ++i) gaps.push_back(order[i].done - order[i - 1].done);
    Summary pace = summarize(gaps);
    // Overtakes: requests sent at least 1 ms after a request and answered before it.
    std::size_t maxOvertakes = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::size_t n = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (order[j].sent > order[i].sent + 1000.0) ++n;
        maxOvertakes = std::max(maxOvertakes, n);
    }
    // Answers given to others while a request waited: at most clients - 1 in arrival order.
    std::size_t maxAnswersWhileWaiting = 0;
    {
        std::vector<double> done;
        done.reserve(order.size());
        for (const auto& st : order) done.push_back(st.done);
        for (const auto& st : order) {
            auto first = std::upper_bound(done.begin(), done.end(), st.sent);
            auto last = std::lower_bound(done.begin(), done.end(), st.done);
            maxAnswersWhileWaiting =
                std::max<std::size_t>(maxAnswersWhileWaiting, static_cast<std::size_t>(last - first));
        }
    }
    std::printf("%s\n", describe("answer_gap", pace).c_str());
    std::printf("max_answers_to_others_while_waiting=%zu (fifo: at most %ld)\n", maxAnswersWhileWaiting, clients - 1);
    std::printf("max_overtaken_by=%zu longest_wait_over_clients_x_answer_gap_mean=%.3f\n", maxOvertakes,
                load.max / (static_cast<double>(clients) * pace.mean));
    double bound = 1.5 * static_cast<double>(clients) * one.median;
    std::printf("clients=%ld requests_each=%ld wall_s=%.2f operations_per_s=%.1f sharing_violations=%zu\n", clients,
                requests, wall, static_cast<double>(all.size()) / wall, sharing.load());
    std::printf("longest_wait_us=%.0f bound_us=%.0f (1.5 x %ld x single median) ratio=%.3f\n", load.max, bound, clients,
                load.max / (static_cast<double>(clients) * one.median));
    bool ok = wrong.report("queue");
    ok = probeWrong.report("probe") && ok;
    bool waitOk = load.max <= bound;
    bool probeOk = probe.median < 5000.0;
    std::printf("target_longest_wait=%s target_probe_median_under_5ms=%s\n", waitOk ? "met" : "MISSED",
                probeOk ? "met" : "MISSED");
    return ok && waitOk && probeOk ? 0 : 1;
}

}  // namespace bench
