// bench-client soak: a deterministic mix of requests over many keep-alive
// connections in ten rounds; the watched processes' memory, threads and
// descriptors after each round must stay flat.
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common.hpp"
#include "drivers.hpp"
#include "requests.hpp"

namespace bench {

using namespace httpc;

int runSoak(const Arguments& args) {
    const Service s = Service::from(args);
    const long connections = args.number("--connections", 1000);
    const long total = args.number("--total", 10000);
    const long rssSlackKiB = args.number("--rss-slack-kib", 1024);
    std::vector<std::pair<std::string, pid_t>> watch;
    for (const std::string& w : args.all("--watch")) {
        auto eq = w.find('=');
        if (eq == std::string::npos) return usage();
        watch.emplace_back(w.substr(0, eq), static_cast<pid_t>(std::strtol(w.c_str() + eq + 1, nullptr, 10)));
    }
    raiseDescriptorLimit();
    const long perConnection = total / connections;
    const long rounds = 10;
    const long perRound = perConnection / rounds;
    if (perRound < 2 || perConnection % rounds != 0) {
        std::fprintf(stderr, "bench-client: --total must be a multiple of 10 x --connections, at least 20 each\n");
        return 2;
    }
    Failures wrong;
    std::atomic<std::size_t> kinds[7] = {};
    const char* kindNames[7] = {"uid",     "write", "write_multipart", "preflight", "not_found", "uid_cross_origin",
                                "redirect"};
    std::vector<std::map<std::string, ProcStats>> samples;
    std::barrier sync(connections + 1);
    std::vector<std::thread> threads;
    for (long t = 0; t < connections; ++t) {
        threads.emplace_back([&, t] {
            HttpClient c(s.port, s.host);
            for (long r = 0; r < rounds; ++r) {
                sync.arrive_and_wait();  // round starts
                for (long j = 0; j < perRound; ++j) {
                    const long n = r * perRound + j;
                    const bool last = j == perRound - 1;
                    const bool closing = last && t % 5 == 0;  // these reconnect next round
                    const std::string extra = closing ? "Connection: close\r\n" : "";
                    // Deterministic mix: about 30% reads, 30% writes, 15% preflights, 15% 404s,
                    // 5% cross-origin reads, 5% redirects.
                    const unsigned h = static_cast<unsigned>((t * 7919 + n * 104729) % 100);
                    int kind = h < 30 ? 0 : h < 52 ? 1 : h < 60 ? 2 : h < 75 ? 3 : h < 90 ? 4 : h < 95 ? 5 : 6;
                    std::string w;
                    try {
                        const std::string host = c.hostHeader();
                        switch (kind) {
                            case 0:
                                w = judge(c.exchange(getRequest("/getnfcid", host, extra)), 200, uidReply(s));
                                break;
                            case 1: {
                                std::string text = writeText(10 + (n % 120), t, n);  // NTAG213: at most 136 bytes
                                w = judge(c.exchange(formPost("/writenfc", host, "data=" + text, extra)), 200,
                                          kWriteOk);
                                break;
                            }
                            case 2: {
                                std::string text = writeText(12 + (n % 100), t, n);
                                w = judge(c.exchange(multipartPost("/writenfc", host, "data", text, extra)), 200,
                                          kWriteOk);
                                break;
                            }
                            case 3:
                                if (closing) {
                                    HttpResponse res = c.exchange(getRequest("/nothing", host, extra));
                                    w = judge(res, 404, kNotFound);
                                } else {
                                    w = judgePreflight(c.exchange(preflightRequest("/writenfc", host)));
                                }
                                break;
                            case 4:
                                w = judge(c.exchange(getRequest("/nothing/" + std::to_string(n), host, extra)), 404,
                                          kNotFound);
                                break;
                            case 5: {
                                HttpResponse res = c.exchange(
                                    getRequest("/getnfcid", host, "Origin: http://page.example\r\n" + extra));
                                w = judge(res, 200, uidReply(s));
                                if (w.empty() &&
                                    res.header("Access-Control-Allow-Origin") != std::optional<std::string>("*"))
                                    w = "cross-origin read without Access-Control-Allow-Origin *";
                                break;
                            }
                            default: {
                                HttpResponse res =
                                    c.exchange(getRequest("/getnfcid/?n=" + std::to_string(n), host, extra));
                                if (res.status != 301 || res.header("Location") != "/getnfcid?n=" + std::to_string(n))
                                    w = "redirect: status " + std::to_string(res.status) + " location " +
                                        res.header("Location").value_or("(none)");
                            }
                        }
                        if (closing && w.empty()) {
                            if (c.isOpen() && !c.waitClosed(Millis(5000))) w = "no close after Connection: close";
                        }
                    } catch (const HttpError& e) {
                        w = e.what();
                        c.close();
                    }
                    ++kinds[kind];
                    if (!w.empty()) {
                        wrong.add("connection " + std::to_string(t) + " request " + std::to_string(n) + " (" +
                                  kindNames[kind] + "): " + w);
                    }
                }
                sync.arrive_and_wait();  // round done: the driver samples
                sync.arrive_and_wait();  // sampled (the connections stay as they are until then)
            }
        });
    }
    auto t0 = Clock::now();
    for (long r = 0; r < rounds; ++r) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        std::this_thread::sleep_for(Millis(50));
        std::map<std::string, ProcStats> s;
        for (const auto& [name, pid] : watch) s[name] = procStats(pid);
        samples.push_back(s);
        sync.arrive_and_wait();
        std::printf("after=%ld", (r + 1) * perRound * connections);
        for (const auto& [name, st] : s)
            std::printf(" %s_rss_kib=%llu %s_threads=%llu %s_fds=%llu", name.c_str(),
                        static_cast<unsigned long long>(st.rssKiB), name.c_str(),
                        static_cast<unsigned long long>(st.threads), name.c_str(),
                        static_cast<unsigned long long>(st.fds));
        std::printf(" elapsed_s=%.1f\n", microsSince(t0) / 1e6);
        std::fflush(stdout);
    }
    for (auto& th : threads) th.join();
    double wall = microsSince(t0) / 1e6;
    std::printf("requests=%ld connections=%ld wall_s=%.1f", total, connections, wall);
    for (int k = 0; k < 7; ++k) std::printf(" %s=%zu", kindNames[k], kinds[k].load());
    std::printf("\n");

    bool ok = wrong.report("soak");
    for (const auto& [name, pid] : watch) {
        const ProcStats& first = samples.front()[name];
        const ProcStats& last = samples.back()[name];
        if (!first.ok || !last.ok) {
            std::printf("%s: process gone\n", name.c_str());
            ok = false;
            continue;
        }
        long rssGrowth = static_cast<long>(last.rssKiB) - static_cast<long>(first.rssKiB);
        bool flat = last.threads == first.threads && last.fds == first.fds && rssGrowth <= rssSlackKiB;
        std::printf("%s_flat=%s threads %llu->%llu fds %llu->%llu rss_kib %llu->%llu (growth %ld, slack %ld)\n",
                    name.c_str(), flat ? "yes" : "NO", static_cast<unsigned long long>(first.threads),
                    static_cast<unsigned long long>(last.threads), static_cast<unsigned long long>(first.fds),
                    static_cast<unsigned long long>(last.fds), static_cast<unsigned long long>(first.rssKiB),
                    static_cast<unsigned long long>(last.rssKiB), rssGrowth, rssSlackKiB);
        ok = ok && flat;
    }
    std::printf("soak=%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

}  // namespace bench
