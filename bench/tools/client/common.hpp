// What the drivers share: the service they talk to, the answers it must give,
// and the card operations they time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "http-client/http_client.hpp"
#include "measure.hpp"

namespace bench {

// How long a driver waits for an answer (or for the server to take a request).
constexpr httpc::Millis kAnswerTimeout{30000};

extern const std::string kWriteOk;
extern const std::string kNotFound;

// The service and the tag on its reader: --host, --port, --uid.
struct Service {
    std::string host;
    std::uint16_t port = 8088;
    std::string uid;  // the tag's UID, as GET /getnfcid answers it

    static Service from(const Arguments& args);
};

// --bytes: how long a card operation's written text is.
long writeBytes(const Arguments& args);

std::string uidReply(const Service& s);

double microsSince(httpc::Clock::time_point t0);

// A text of `bytes` bytes for the tag, distinct per (a, b).
std::string writeText(long bytes, long a, long b);

// What went wrong with an answer, or "" when it is the expected one.
std::string judge(const httpc::HttpResponse& res, int status, const std::string& body);
std::string judgePreflight(const httpc::HttpResponse& res);

// Wrong answers of many threads: counted, the first ten kept for the report.
struct Failures {
    std::mutex mutex;
    std::size_t count = 0;
    std::vector<std::string> first;
    void add(const std::string& what);
    // Prints LABEL_wrong_answers=N and the first ones; true when there were none.
    bool report(const char* label);
};

// One card operation on the connection (a UID read, or a write of `bytes`
// bytes); "" when answered right.
std::string cardOperation(httpc::HttpClient& c, const Service& s, long bytes, bool write, long a, long b);

// A few reads, writes of `bytes` bytes and 404s, so that what is measured next
// is the service at rest after its first requests.
void warmUp(const Service& s, long bytes);

// "LABEL_rss_kib=.. LABEL_hwm_kib=.. LABEL_threads=.. LABEL_fds=.."
void printStats(const char* label, const ProcStats& s);

// What the memory drivers (idle, listen, upload) measure: the service, its
// process (--pid) and the length of the warm-up's writes (--bytes).
struct Measured {
    Service service;
    pid_t pid = 0;
    long bytes = 0;

    static Measured from(const Arguments& args);
};

// The service's figures at rest: after warmUp and a pause; printed as "idle".
ProcStats idleStats(const Measured& m);

// The service's figures while it holds what a driver opened, printed as
// `label`; then a UID read, which must be answered meanwhile (a wrong answer
// is added as "while LABEL: ...").
ProcStats heldStats(const Measured& m, const char* label, Failures& wrong);

}  // namespace bench
