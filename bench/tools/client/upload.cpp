// bench-client upload: the service's memory while it takes a multipart write
// with a file part of --mib MiB, against the idle service.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "common.hpp"
#include "drivers.hpp"

namespace bench {

using namespace httpc;

int runUpload(const Arguments& args) {
    const Measured m = Measured::from(args);
    const Service& s = m.service;
    const long mib = args.number("--mib", 1024);
    ProcStats idle = idleStats(m);
    bool peakReset = resetPeak(m.pid);
    std::printf("hwm_reset=%s\n", peakReset ? "yes" : "no");

    const std::string boundary = "----benchUploadBoundaryQx81";
    const std::string fileHead = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"big.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n";
    const std::string text = "upload.example/x";
    const std::string tail = "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + text +
                             "\r\n--" + boundary + "--\r\n";
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(mib) << 20;
    const std::uint64_t length = fileHead.size() + fileBytes + tail.size();

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> maxRss{0};
    std::thread sampler([&] {
        while (!done.load()) {
            auto s = procStats(m.pid);
            if (s.rssKiB > maxRss.load()) maxRss = s.rssKiB;
            std::this_thread::sleep_for(Millis(5));
        }
    });

    HttpClient c(s.port, s.host);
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
    ProcStats after = procStats(m.pid);
    printStats("after", after);
    std::uint64_t peak = std::max<std::uint64_t>(maxRss.load(), peakReset ? after.hwmKiB : 0);
    std::string w = judge(res, 200, kWriteOk);
    std::printf("upload_mib=%ld upload_seconds=%.2f peak_rss_kib=%llu peak_minus_idle_kib=%lld\n", mib, seconds,
                static_cast<unsigned long long>(peak),
                static_cast<long long>(peak) - static_cast<long long>(idle.rssKiB));
    if (!w.empty()) {
        std::printf("upload_wrong_answer=%s\n", w.c_str());
        return 1;
    }
    return 0;
}

}  // namespace bench
