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
// default 04A22B6A3C5D80).
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http-client/http_client.hpp"
#include "measure.hpp"
#include "requests.hpp"

namespace {

using namespace bench;
using namespace httpc;

// How long a driver waits for an answer (or for the server to take a request).
constexpr Millis kAnswerTimeout{30000};

const std::string kWriteOk = "{\"code\":200,\"msg\":\"\xE5\xAF\xAB\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F\"}";  // 寫入成功
const std::string kNotFound = "404 page not found";

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8088;
    std::string uid = "04A22B6A3C5D80";
    std::string op = "uid";
    long count = 1000, warmup = 20, bytes = 100, connections = 1000, mib = 1024, listeners = 100;
    long clients = 32, requests = 20, probeMs = 10, total = 10000, timeoutMs = 10000, rssSlackKiB = 1024;
    pid_t pid = 0;
    std::vector<std::pair<std::string, pid_t>> watch;
};

std::string uidReply(const Options& o) { return "{\"code\":200,\"sid\":\"" + o.uid + "\"}"; }

double microsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A text of `bytes` bytes for the tag, distinct per (a, b).
std::string writeText(long bytes, long a, long b) {
    std::string text = "b.example/" + std::to_string(a) + "/" + std::to_string(b) + "/";
    while (static_cast<long>(text.size()) < bytes) text += static_cast<char>('a' + text.size() % 26);
    text.resize(static_cast<std::size_t>(bytes));
    return text;
}

// What went wrong with an answer, or "" when it is the expected one.
std::string judge(const HttpResponse& res, int status, const std::string& body) {
    if (res.status != status)
        return "status " + std::to_string(res.status) + " (want " + std::to_string(status) + "), body " + res.body;
    if (res.body != body) return "body " + res.body + " (want " + body + ")";
    return "";
}

std::string judgePreflight(const HttpResponse& res) {
    if (res.status != 204) return "preflight status " + std::to_string(res.status);
    if (!res.body.empty()) return "preflight with a body";
    const std::pair<const char*, const char*> want[] = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS"},
        {"Access-Control-Allow-Headers", "Origin,Content-Length,Content-Type"},
        {"Access-Control-Max-Age", "43200"}};
    for (const auto& [name, value] : want) {
        auto got = res.header(name);
        if (!got || *got != value) return std::string("preflight header ") + name + ": " + got.value_or("(none)");
    }
    return "";
}

struct Failures {
    std::mutex mutex;
    std::size_t count = 0;
    std::vector<std::string> first;
    void add(const std::string& what) {
        std::lock_guard lock(mutex);
        ++count;
        if (first.size() < 10) first.push_back(what);
    }
    bool report(const char* label) {
        std::lock_guard lock(mutex);
        std::printf("%s_wrong_answers=%zu\n", label, count);
        for (const auto& f : first) std::printf("  wrong: %s\n", f.c_str());
        return count == 0;
    }
};

// One card operation on the connection; "" when answered right.
std::string cardOperation(HttpClient& c, const Options& o, bool write, long a, long b) {
    if (!write) return judge(c.exchange(getRequest("/getnfcid", c.hostHeader())), 200, uidReply(o));
    std::string text = writeText(o.bytes, a, b);
    return judge(c.exchange(formPost("/writenfc", c.hostHeader(), "data=" + text)), 200, kWriteOk);
}

int cmdWait(const Options& o) {
    HttpClient c(o.port, o.host);
    try {
        c.connect(Millis(o.timeoutMs));
    } catch (const HttpError& e) {
        std::fprintf(stderr, "bench-client: port %u: %s\n", o.port, e.what());
        return 1;
    }
    return 0;
}

int cmdSeq(const Options& o) {
    HttpClient c(o.port, o.host);
    c.connect();
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(o.count));
    for (long i = -o.warmup; i < o.count; ++i) {
        bool write = o.op == "write" || (o.op == "mixed" && (i & 1));
        auto t0 = Clock::now();
        std::string wrong = cardOperation(c, o, write, 0, i);
        double t = microsSince(t0);
        if (!wrong.empty()) {
            std::fprintf(stderr, "bench-client: request %ld: %s\n", i, wrong.c_str());
            return 1;
        }
        if (i >= 0) us.push_back(t);
    }
    std::printf("%s\n", describe("service-" + o.op, summarize(us)).c_str());
    return 0;
}

void printStats(const char* label, const ProcStats& s) {
    std::printf("%s_rss_kib=%llu %s_hwm_kib=%llu %s_threads=%llu %s_fds=%llu\n", label,
                static_cast<unsigned long long>(s.rssKiB), label, static_cast<unsigned long long>(s.hwmKiB), label,
                static_cast<unsigned long long>(s.threads), label, static_cast<unsigned long long>(s.fds));
}

void warmUp(const Options& o) {
    HttpClient c(o.port, o.host);
    for (int i = 0; i < 3; ++i) {
        std::string wrong = cardOperation(c, o, false, 0, i);
        if (wrong.empty()) wrong = cardOperation(c, o, true, 0, i);
        if (wrong.empty()) wrong = judge(c.exchange(getRequest("/nothing", c.hostHeader())), 404, kNotFound);
        if (!wrong.empty()) throw HttpError("warm-up: " + wrong);
    }
}

int cmdIdle(const Options& o) {
    std::printf("descriptor_limit=%llu\n", static_cast<unsigned long long>(raiseDescriptorLimit()));
    printStats("start", procStats(o.pid));
    warmUp(o);
    std::this_thread::sleep_for(Millis(300));
    ProcStats before = procStats(o.pid);
    printStats("idle", before);

    std::vector<HttpClient> conns;
    conns.reserve(static_cast<std::size_t>(o.connections));
    Failures wrong;
    for (long i = 0; i < o.connections; ++i) {
        conns.emplace_back(o.port, o.host);
        conns.back().connect();
    }
    // One request on each, so that each is an idle keep-alive connection after an answer.
    for (auto& c : conns) c.sendRaw(getRequest("/nothing", c.hostHeader()), kAnswerTimeout);
    for (auto& c : conns) {
        std::string w = judge(c.readResponse(kAnswerTimeout), 404, kNotFound);
        if (!w.empty()) wrong.add(w);
    }
    std::this_thread::sleep_for(Millis(500));
    ProcStats held = procStats(o.pid);
    printStats("held", held);
    // Still serving while they are held.
    {
        HttpClient c(o.port, o.host);
        std::string w = cardOperation(c, o, false, 0, 0);
        if (!w.empty()) wrong.add("while held: " + w);
    }
    conns.clear();
    long delta = static_cast<long>(held.rssKiB) - static_cast<long>(before.rssKiB);
    std::printf("idle_connections=%ld held_minus_idle_kib=%ld\n", o.connections, delta);
    bool ok = wrong.report("idle");
    return ok ? 0 : 1;
}

// N listeners of GET /events at once, each once it has its state events (the
// readers, then the card with its UID), against the idle service after a warm-up.
int cmdListen(const Options& o) {
    std::printf("descriptor_limit=%llu\n", static_cast<unsigned long long>(raiseDescriptorLimit()));
    warmUp(o);
    std::this_thread::sleep_for(Millis(300));
    ProcStats before = procStats(o.pid);
    printStats("idle", before);

    std::vector<std::unique_ptr<EventStream>> streams;
    Failures wrong;
    const std::string sid = "\"sid\":\"" + o.uid + "\"";
    for (long i = 0; i < o.listeners; ++i) {
        streams.push_back(std::make_unique<EventStream>(o.port, "/events", Headers{}, o.host));
        Event readers = streams.back()->next(kAnswerTimeout);
        Event card = streams.back()->next(kAnswerTimeout);
        if (readers.name != "readers") wrong.add("first event " + readers.name + " " + readers.data);
        if (card.name != "card" || card.data.find(sid) == std::string::npos)
            wrong.add("second event " + card.name + " " + card.data);
    }
    std::this_thread::sleep_for(Millis(500));
    ProcStats held = procStats(o.pid);
    printStats("listening", held);
    // Still serving while they listen.
    {
        HttpClient c(o.port, o.host);
        std::string w = cardOperation(c, o, false, 0, 0);
        if (!w.empty()) wrong.add("while listening: " + w);
    }
    streams.clear();
    long delta = static_cast<long>(held.rssKiB) - static_cast<long>(before.rssKiB);
    std::printf("listeners=%ld listening_minus_idle_kib=%ld\n", o.listeners, delta);
    bool ok = wrong.report("listen");
    return ok ? 0 : 1;
}

int cmdUpload(const Options& o) {
    warmUp(o);
    std::this_thread::sleep_for(Millis(300));
    ProcStats idle = procStats(o.pid);
    printStats("idle", idle);
    bool peakReset = resetPeak(o.pid);
    std::printf("hwm_reset=%s\n", peakReset ? "yes" : "no");

    const std::string boundary = "----benchUploadBoundaryQx81";
    const std::string fileHead = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"big.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n";
    const std::string text = "upload.example/x";
    const std::string tail = "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + text +
                             "\r\n--" + boundary + "--\r\n";
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(o.mib) << 20;
    const std::uint64_t length = fileHead.size() + fileBytes + tail.size();

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> maxRss{0};
    std::thread sampler([&] {
        while (!done.load()) {
            auto s = procStats(o.pid);
            if (s.rssKiB > maxRss.load()) maxRss = s.rssKiB;
            std::this_thread::sleep_for(Millis(5));
        }
    });

    HttpClient c(o.port, o.host);
    c.connect();
    auto t0 = Clock::now();
    std::string head = "POST /writenfc HTTP/1.1\r\nHost: " + c.hostHeader() +
                       "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + fileHead;
    c.sendRaw(head, kAnswerTimeout);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + (i * 7) % 26);
    for (std::uint64_t sent = 0; sent < fileBytes; sent += block.size()) c.sendRaw(block, Millis(120000));
    c.sendRaw(tail, kAnswerTimeout);
    HttpResponse res = c.readResponse(Millis(120000));
    double seconds = microsSince(t0) / 1e6;
    done = true;
    sampler.join();
    ProcStats after = procStats(o.pid);
    printStats("after", after);
    std::uint64_t peak = std::max<std::uint64_t>(maxRss.load(), peakReset ? after.hwmKiB : 0);
    std::string w = judge(res, 200, kWriteOk);
    std::printf("upload_mib=%ld upload_seconds=%.2f peak_rss_kib=%llu peak_minus_idle_kib=%lld\n", o.mib, seconds,
                static_cast<unsigned long long>(peak),
                static_cast<long long>(peak) - static_cast<long long>(idle.rssKiB));
    if (!w.empty()) {
        std::printf("upload_wrong_answer=%s\n", w.c_str());
        return 1;
    }
    return 0;
}

int cmdQueue(const Options& o) {
    // The single operation, one at a time on one connection: reads and writes alternating.
    std::vector<double> single;
    {
        HttpClient c(o.port, o.host);
        for (long i = -4; i < 100; ++i) {
            auto t0 = Clock::now();
            std::string w = cardOperation(c, o, i & 1, 9999, i);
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
    std::vector<std::vector<double>> waits(static_cast<std::size_t>(o.clients));
    // Per request: when it was sent and when its answer was read (microseconds since start).
    struct Stamp {
        double sent, done;
    };
    std::vector<std::vector<Stamp>> stamps(static_cast<std::size_t>(o.clients));
    const auto origin = Clock::now();
    std::atomic<std::size_t> sharing{0};
    std::barrier start(o.clients + 1);
    std::atomic<bool> loadDone{false};
    std::vector<std::thread> threads;
    for (long t = 0; t < o.clients; ++t) {
        threads.emplace_back([&, t] {
            HttpClient c(o.port, o.host);
            try {
                c.connect();
            } catch (const HttpError& e) {
                wrong.add(e.what());
            }
            start.arrive_and_wait();
            for (long j = 0; j < o.requests; ++j) {
                bool write = (t + j) & 1;
                auto t0 = Clock::now();
                std::string w;
                try {
                    w = cardOperation(c, o, write, t, j);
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
        HttpClient c(o.port, o.host);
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
            std::this_thread::sleep_for(Millis(o.probeMs));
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
        for (const auto& st : order) done.push_back(st.done);
        for (const auto& st : order) {
            auto first = std::upper_bound(done.begin(), done.end(), st.sent);
            auto last = std::lower_bound(done.begin(), done.end(), st.done);
            maxAnswersWhileWaiting =
                std::max<std::size_t>(maxAnswersWhileWaiting, static_cast<std::size_t>(last - first));
        }
    }
    std::printf("%s\n", describe("answer_gap", pace).c_str());
    std::printf("max_answers_to_others_while_waiting=%zu (fifo: at most %ld)\n", maxAnswersWhileWaiting, o.clients - 1);
    std::printf("max_overtaken_by=%zu longest_wait_over_clients_x_answer_gap_mean=%.3f\n", maxOvertakes,
                load.max / (static_cast<double>(o.clients) * pace.mean));
    double bound = 1.5 * static_cast<double>(o.clients) * one.median;
    std::printf("clients=%ld requests_each=%ld wall_s=%.2f operations_per_s=%.1f sharing_violations=%zu\n", o.clients,
                o.requests, wall, static_cast<double>(all.size()) / wall, sharing.load());
    std::printf("longest_wait_us=%.0f bound_us=%.0f (1.5 x %ld x single median) ratio=%.3f\n", load.max, bound,
                o.clients, load.max / (static_cast<double>(o.clients) * one.median));
    bool ok = wrong.report("queue");
    ok = probeWrong.report("probe") && ok;
    bool waitOk = load.max <= bound;
    bool probeOk = probe.median < 5000.0;
    std::printf("target_longest_wait=%s target_probe_median_under_5ms=%s\n", waitOk ? "met" : "MISSED",
                probeOk ? "met" : "MISSED");
    return ok && waitOk && probeOk ? 0 : 1;
}

int cmdSoak(const Options& o) {
    raiseDescriptorLimit();
    const long perConnection = o.total / o.connections;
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
    std::barrier sync(o.connections + 1);
    std::vector<std::thread> threads;
    for (long t = 0; t < o.connections; ++t) {
        threads.emplace_back([&, t] {
            HttpClient c(o.port, o.host);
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
                                w = judge(c.exchange(getRequest("/getnfcid", host, extra)), 200, uidReply(o));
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
                                w = judge(res, 200, uidReply(o));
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
        for (const auto& [name, pid] : o.watch) s[name] = procStats(pid);
        samples.push_back(s);
        sync.arrive_and_wait();
        std::printf("after=%ld", (r + 1) * perRound * o.connections);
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
    std::printf("requests=%ld connections=%ld wall_s=%.1f", o.total, o.connections, wall);
    for (int k = 0; k < 7; ++k) std::printf(" %s=%zu", kindNames[k], kinds[k].load());
    std::printf("\n");

    bool ok = wrong.report("soak");
    for (const auto& [name, pid] : o.watch) {
        const ProcStats& first = samples.front()[name];
        const ProcStats& last = samples.back()[name];
        if (!first.ok || !last.ok) {
            std::printf("%s: process gone\n", name.c_str());
            ok = false;
            continue;
        }
        long rssGrowth = static_cast<long>(last.rssKiB) - static_cast<long>(first.rssKiB);
        bool flat = last.threads == first.threads && last.fds == first.fds && rssGrowth <= o.rssSlackKiB;
        std::printf("%s_flat=%s threads %llu->%llu fds %llu->%llu rss_kib %llu->%llu (growth %ld, slack %ld)\n",
                    name.c_str(), flat ? "yes" : "NO", static_cast<unsigned long long>(first.threads),
                    static_cast<unsigned long long>(last.threads), static_cast<unsigned long long>(first.fds),
                    static_cast<unsigned long long>(last.fds), static_cast<unsigned long long>(first.rssKiB),
                    static_cast<unsigned long long>(last.rssKiB), rssGrowth, o.rssSlackKiB);
        ok = ok && flat;
    }
    std::printf("soak=%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench-client wait|seq|idle|listen|upload|queue|soak [options]; see the source's header\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    Options o;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        std::string opt = argv[i], val = argv[i + 1];
        auto num = [&] { return std::strtol(val.c_str(), nullptr, 10); };
        if (opt == "--host")
            o.host = val;
        else if (opt == "--port")
            o.port = static_cast<std::uint16_t>(num());
        else if (opt == "--uid")
            o.uid = val;
        else if (opt == "--op")
            o.op = val;
        else if (opt == "--count")
            o.count = num();
        else if (opt == "--warmup")
            o.warmup = num();
        else if (opt == "--bytes")
            o.bytes = num();
        else if (opt == "--connections")
            o.connections = num();
        else if (opt == "--listeners")
            o.listeners = num();
        else if (opt == "--mib")
            o.mib = num();
        else if (opt == "--clients")
            o.clients = num();
        else if (opt == "--requests")
            o.requests = num();
        else if (opt == "--probe-ms")
            o.probeMs = num();
        else if (opt == "--total")
            o.total = num();
        else if (opt == "--timeout-ms")
            o.timeoutMs = num();
        else if (opt == "--rss-slack-kib")
            o.rssSlackKiB = num();
        else if (opt == "--pid")
            o.pid = static_cast<pid_t>(num());
        else if (opt == "--watch") {
            auto eq = val.find('=');
            if (eq == std::string::npos) return usage();
            o.watch.emplace_back(val.substr(0, eq), static_cast<pid_t>(std::strtol(val.c_str() + eq + 1, nullptr, 10)));
        } else
            return usage();
    }
    try {
        if (cmd == "wait") return cmdWait(o);
        if (cmd == "seq") return cmdSeq(o);
        if (cmd == "idle") return cmdIdle(o);
        if (cmd == "listen") return cmdListen(o);
        if (cmd == "upload") return cmdUpload(o);
        if (cmd == "queue") return cmdQueue(o);
        if (cmd == "soak") return cmdSoak(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-client %s: %s\n", cmd.c_str(), e.what());
        return 1;
    }
    return usage();
}
