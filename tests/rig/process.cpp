#include "rig/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rig {

TempDir::TempDir(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::size_t countEntries(const std::string& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), std::streamsize(content.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

namespace {

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = p.find(':', start);
        std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const char* dir : {"/usr/sbin", "/sbin"}) {
        std::string candidate = std::string(dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("program not found: " + name);
}

}  // namespace

Process::Process(Options options) { start(std::move(options)); }

Process::~Process() {
    try {
        stop(1000ms);
    } catch (...) {}
}

void Process::start(Options o) {
    if (pid_ > 0 && !status_) throw std::runtime_error("Process::start: already running");
    if (o.argv.empty()) throw std::runtime_error("Process::start: no program");
    std::string program = findProgram(o.argv[0]);
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error("cannot execute " + program + ": " + std::strerror(errno));

    if (o.stdoutPath.empty() || (o.stderrPath.empty() && !o.mergeStderr)) {
        if (!dir_) dir_.emplace("rig-proc");
    }
    stdoutPath_ = o.stdoutPath.empty() ? dir_->file("stdout") : o.stdoutPath;
    stderrPath_ = o.mergeStderr ? stdoutPath_ : (o.stderrPath.empty() ? dir_->file("stderr") : o.stderrPath);

    // Everything the child needs is prepared before fork(): between fork()
    // and exec only async-signal-safe calls are made.
    std::map<std::string, std::string> env;
    if (!o.clearEnv) {
        for (char** e = environ; e && *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    for (const auto& name : o.unsetEnv) env.erase(name);
    for (const auto& [k, v] : o.env) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = o.argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (o.append ? O_APPEND : O_TRUNC);
    int outFd = ::open(stdoutPath_.c_str(), mode, 0644);
    int errFd = o.mergeStderr ? -1 : ::open(stderrPath_.c_str(), mode, 0644);
    int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || (!o.mergeStderr && errFd < 0) || inFd < 0) {
        std::string err = std::strerror(errno);
        for (int fd : {outFd, errFd, inFd})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot open the output files of " + program + ": " + err);
    }
    // A pipe closed by a successful exec reports exec failures to the parent.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t parent = ::getpid();
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Signals blocked or ignored in the test (e.g. by the virtual tag's
        // threads) must not be inherited.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) ::signal(s, SIG_DFL);
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(o.mergeStderr ? outFd : errFd, 2);
        if (cwd && ::chdir(cwd) != 0) {
            int e = errno;
            [[maybe_unused]] auto r = ::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        int e = errno;
        [[maybe_unused]] auto r = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    for (int fd : {outFd, errFd, inFd})
        if (fd >= 0) ::close(fd);
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    pid_ = pid;
    status_.reset();
    if (n == sizeof childErr) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        reap(st);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(childErr));
    }
}

void Process::reap(int st) {
    if (WIFEXITED(st))
        status_ = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        status_ = 128 + WTERMSIG(st);
    else
        status_ = -1;
}

bool Process::running() { return pid_ > 0 && !exitStatus(); }

std::optional<int> Process::exitStatus() {
    if (pid_ <= 0 || status_) return status_;
    // Look without reaping first: while the ended child is not reaped its
    // process group id cannot be reused, so what is left of the group can be
    // killed safely before the reap.
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) status_ = -1;
        return status_;
    }
    if (info.si_pid != pid_) return std::nullopt;
    ::kill(-pid_, SIGKILL);
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_)
        reap(st);
    else
        status_ = -1;
    return status_;
}

std::optional<int> Process::wait(Millis timeout) {
    waitUntil([&] { return exitStatus().has_value(); }, timeout);
    return exitStatus();
}

std::optional<int> Process::stop(Millis grace) {
    if (pid_ <= 0) return std::nullopt;
    if (exitStatus()) return status_;
    ::kill(-pid_, SIGTERM);
    if (!wait(grace)) {
        ::kill(-pid_, SIGKILL);
        wait(5000ms);
    }
    return status_;
}

void Process::signal(int sig) {
    if (pid_ > 0 && !exitStatus()) ::kill(pid_, sig);
}

bool Process::waitForOutput(std::string_view needle, Millis timeout, bool onStderr) {
    const std::string& path = onStderr ? stderrPath_ : stdoutPath_;
    bool found = false;
    waitUntil(
        [&] {
            bool ended = !running();
            found = readFile(path).find(needle) != std::string::npos;
            return found || ended;
        },
        timeout);
    return found;
}

}  // namespace rig
