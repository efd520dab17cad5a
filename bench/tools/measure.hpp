// Figures for the benchmark drivers: percentiles of latency samples and the
// resident memory, threads and descriptors of a process from /proc; and the
// descriptor limit of the drivers themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace bench {

struct Summary {
    std::size_t count = 0;
    double min = 0, p10 = 0, median = 0, p90 = 0, p99 = 0, max = 0, mean = 0;  // microseconds
};

// Nearest-rank percentiles; the median of an even count is the mean of the two middle values.
inline Summary summarize(std::vector<double> us) {
    Summary s;
    s.count = us.size();
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    auto rank = [&](double p) {
        std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(us.size()) + 0.999999);
        if (i == 0) i = 1;
        return us[std::min(i, us.size()) - 1];
    };
    s.min = us.front();
    s.max = us.back();
    std::size_t n = us.size();
    s.median = n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
    s.p10 = rank(10);
    s.p90 = rank(90);
    s.p99 = rank(99);
    double sum = 0;
    for (double v : us) sum += v;
    s.mean = sum / static_cast<double>(n);
    return s;
}

// "name count=N median_us=.. p90_us=.. p99_us=.. max_us=.. mean_us=.. min_us=.. p10_us=.."
inline std::string describe(const std::string& name, const Summary& s) {
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "%s count=%zu median_us=%.1f p90_us=%.1f p99_us=%.1f max_us=%.1f mean_us=%.1f min_us=%.1f p10_us=%.1f",
        name.c_str(), s.count, s.median, s.p90, s.p99, s.max, s.mean, s.min, s.p10);
    return buf;
}

struct ProcStats {
    bool ok = false;
    std::uint64_t rssKiB = 0;  // VmRSS
    std::uint64_t hwmKiB = 0;  // VmHWM
    std::uint64_t threads = 0;
    std::uint64_t fds = 0;
};

inline ProcStats procStats(pid_t pid) {
    ProcStats st;
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    if (!f) return st;
    std::string line;
    while (std::getline(f, line)) {
        auto value = [&](const char* key) -> std::uint64_t {
            return std::strtoull(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
        };
        if (line.rfind("VmRSS:", 0) == 0)
            st.rssKiB = value("VmRSS:");
        else if (line.rfind("VmHWM:", 0) == 0)
            st.hwmKiB = value("VmHWM:");
        else if (line.rfind("Threads:", 0) == 0)
            st.threads = value("Threads:");
    }
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++st.fds;
        closedir(d);
    }
    st.ok = true;
    return st;
}

// Resets VmHWM to the current VmRSS (Linux 4.0 and later); false when not allowed.
inline bool resetPeak(pid_t pid) {
    std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
    if (!f) return false;
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

// Raises the soft descriptor limit to the hard one; returns the new soft limit.
inline std::uint64_t raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur;
}

}  // namespace bench
