// Child processes for end-to-end tests: start with arguments and environment,
// capture stdout and stderr to files, wait, stop. Everything is cleaned up
// in the destructor.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace rig {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// A directory made with mkdtemp under $TMPDIR (or /tmp), removed with its
// contents by the destructor.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "rig");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::string readFile(const std::string& path);  // "" when missing
// Entries of a directory such as /proc/PID/task or /proc/PID/fd ("." and ".." left out).
std::size_t countEntries(const std::string& dir);
void writeFile(const std::string& path, std::string_view content);

// Polls `condition` every 10 ms until it holds or the timeout passes.
template <class F>
bool waitUntil(F condition, Millis timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        struct timespec ts {
            0, 10'000'000
        };
        nanosleep(&ts, nullptr);
    }
}

class Process {
public:
    struct Options {
        std::vector<std::string> argv;           // argv[0]: a path, or a name looked up in PATH
        std::map<std::string, std::string> env;  // set (override) in the child
        std::vector<std::string> unsetEnv;       // removed in the child
        bool clearEnv = false;                   // start from an empty environment
        std::string cwd;                         // "" = the current directory
        // Where stdout/stderr go; "" = a file of the process's own temp dir
        // (see stdoutPath()). Standard input is /dev/null.
        std::string stdoutPath;
        std::string stderrPath;
        bool mergeStderr = false;  // stderr into the stdout file
        bool append = false;       // append to the output files instead of truncating
    };

    Process() = default;
    explicit Process(Options options);  // start()
    ~Process();                         // stop()
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the child in a process group of its own; it receives SIGKILL if
    // the thread that started it ends (PR_SET_PDEATHSIG), so start children
    // from the test's main thread. Throws std::runtime_error when the
    // program cannot be found or started. When the child ends, whatever is
    // left of its process group is killed before it is reaped.
    void start(Options options);

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    bool running();
    // Exit status: the exit code, or 128 + signal number when killed by a
    // signal; nullopt while running (or never started).
    std::optional<int> exitStatus();
    std::optional<int> wait(Millis timeout);
    // SIGTERM to the process group, then SIGKILL after `grace`; returns the
    // exit status (as exitStatus()). Does nothing if not running.
    std::optional<int> stop(Millis grace = 3000ms);
    void signal(int sig);  // to the child itself

    const std::string& stdoutPath() const { return stdoutPath_; }
    const std::string& stderrPath() const { return stderrPath_; }
    std::string stdoutText() const { return readFile(stdoutPath_); }
    std::string stderrText() const { return readFile(stderrPath_); }
    // Waits until stdout (or stderr) contains `needle`. Returns false on
    // timeout or when the process ended without printing it.
    bool waitForOutput(std::string_view needle, Millis timeout, bool onStderr = false);

private:
    void reap(int status);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<TempDir> dir_;
    std::string stdoutPath_, stderrPath_;
};

}  // namespace rig
