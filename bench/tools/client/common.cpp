#include "common.hpp"

#include <chrono>
#include <thread>

#include "requests.hpp"

namespace bench {

using namespace httpc;

const std::string kWriteOk = "{\"code\":200,\"msg\":\"\xE5\xAF\xAB\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F\"}";  // 寫入成功
const std::string kNotFound = "404 page not found";

Service Service::from(const Arguments& args) {
    Service s;
    s.host = args.text("--host", "127.0.0.1");
    s.port = static_cast<std::uint16_t>(args.number("--port", 8088));
    s.uid = args.text("--uid", "04A22B6A3C5D80");
    return s;
}

long writeBytes(const Arguments& args) { return args.number("--bytes", 100); }

std::string uidReply(const Service& s) { return "{\"code\":200,\"sid\":\"" + s.uid + "\"}"; }

double microsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

std::string writeText(long bytes, long a, long b) {
    std::string text = "b.example/" + std::to_string(a) + "/" + std::to_string(b) + "/";
    while (static_cast<long>(text.size()) < bytes) text += static_cast<char>('a' + text.size() % 26);
    text.resize(static_cast<std::size_t>(bytes));
    return text;
}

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

void Failures::add(const std::string& what) {
    std::lock_guard lock(mutex);
    ++count;
    if (first.size() < 10) first.push_back(what);
}

bool Failures::report(const char* label) {
    std::lock_guard lock(mutex);
    std::printf("%s_wrong_answers=%zu\n", label, count);
    for (const auto& f : first) std::printf("  wrong: %s\n", f.c_str());
    return count == 0;
}

std::string cardOperation(HttpClient& c, const Service& s, long bytes, bool write, long a, long b) {
    if (!write) return judge(c.exchange(getRequest("/getnfcid", c.hostHeader())), 200, uidReply(s));
    std::string text = writeText(bytes, a, b);
    return judge(c.exchange(formPost("/writenfc", c.hostHeader(), "data=" + text)), 200, kWriteOk);
}

void warmUp(const Service& s, long bytes) {
    HttpClient c(s.port, s.host);
    for (int i = 0; i < 3; ++i) {
        std::string wrong = cardOperation(c, s, bytes, false, 0, i);
        if (wrong.empty()) wrong = cardOperation(c, s, bytes, true, 0, i);
        if (wrong.empty()) wrong = judge(c.exchange(getRequest("/nothing", c.hostHeader())), 404, kNotFound);
        if (!wrong.empty()) throw HttpError("warm-up: " + wrong);
    }
}

void printStats(const char* label, const ProcStats& s) {
    std::printf("%s_rss_kib=%llu %s_hwm_kib=%llu %s_threads=%llu %s_fds=%llu\n", label,
                static_cast<unsigned long long>(s.rssKiB), label, static_cast<unsigned long long>(s.hwmKiB), label,
                static_cast<unsigned long long>(s.threads), label, static_cast<unsigned long long>(s.fds));
}

Measured Measured::from(const Arguments& args) {
    return {Service::from(args), static_cast<pid_t>(args.number("--pid", 0)), writeBytes(args)};
}

ProcStats idleStats(const Measured& m) {
    warmUp(m.service, m.bytes);
    std::this_thread::sleep_for(Millis(300));
    ProcStats idle = procStats(m.pid);
    printStats("idle", idle);
    return idle;
}

ProcStats heldStats(const Measured& m, const char* label, Failures& wrong) {
    std::this_thread::sleep_for(Millis(500));
    ProcStats held = procStats(m.pid);
    printStats(label, held);
    HttpClient c(m.service.port, m.service.host);
    std::string w = cardOperation(c, m.service, m.bytes, false, 0, 0);
    if (!w.empty()) wrong.add("while " + std::string(label) + ": " + w);
    return held;
}

}  // namespace bench
