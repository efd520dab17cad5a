#include "rig/pcscd.hpp"

#include "rig/net.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

namespace rig {

namespace paths {
namespace {
// A variable of the same name, when set, names another program: the Windows
// tests run the same tests against nfc-bridge.exe under Wine and the pcscd of
// the Debian 13 root (tests/windows).
std::string configured(const char* variable, const char* built) {
    const char* value = std::getenv(variable);
    return value && *value ? value : built;
}
}  // namespace
std::string vpcdDriver() { return configured("RIG_VPCD_DRIVER", RIG_VPCD_DRIVER); }
std::string pcscd() { return configured("RIG_PCSCD", RIG_PCSCD); }
std::string nfcBridge() { return configured("RIG_NFC_BRIDGE", RIG_NFC_BRIDGE); }
std::string virtualTag() { return RIG_VIRTUAL_TAG; }
std::string netnsRun() { return RIG_NETNS_RUN; }
}  // namespace paths

std::string vpcdReaderName(unsigned slot) {
    char name[32];
    std::snprintf(name, sizeof name, "Virtual PCD 00 %02u", slot);
    return name;
}

bool insideNetnsRun() {
    const char* v = std::getenv("NETNS_RUN");
    return v && *v;
}

namespace {

bool pathExists(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0;
}

// True when something accepts connections on the unix socket.
bool socketAlive(const char* path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Pcscd::Pcscd() : Pcscd(Options{}) {}

Pcscd::Pcscd(Options options) : options_(options) {
    confDir_ = dir_.file("reader.conf.d");
    logPath_ = dir_.file("pcscd.log");
    if (::mkdir(confDir_.c_str(), 0755) != 0)
        throw std::runtime_error("mkdir " + confDir_ + ": " + std::strerror(errno));
    // One file: pcscd adds the entries in the order they are written, and
    // lists the readers in the order it added them.
    auto entry = [](const char* name, std::uint16_t port, const std::string& driver) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "FRIENDLYNAME \"%s\"\n"
                      "DEVICENAME   /dev/null:0x%04X\n"
                      "LIBPATH      %s\n"
                      "CHANNELID    0x%04X\n\n",
                      name, port, driver.c_str(), port);
        return std::string(text);
    };
    std::string conf;
    if (options_.samSlotPort) {
        // vpcd keeps its channels in one table indexed by the slot alone, so two
        // entries served by one loaded driver share their slots, and the card
        // shows in whichever reader polls first. pcscd loads a driver once per
        // file: a copy of it serves the SAM slot with a table of its own.
        const std::string samDriver = dir_.file("vpcd-sam-driver.so");
        writeFile(samDriver, readFile(paths::vpcdDriver()));
        conf += entry(kSamSlotName, *options_.samSlotPort, samDriver);
    }
    if (options_.vpcdPort) conf += entry("Virtual PCD", *options_.vpcdPort, paths::vpcdDriver());
    if (!conf.empty()) writeFile(confDir_ + "/vpcd", conf);
}

Pcscd::~Pcscd() {
    try {
        stop();
    } catch (...) {}
}

std::vector<std::string> Pcscd::expectedReaders() const {
    std::vector<std::string> names;
    if (options_.samSlotPort) names = {std::string(kSamSlotName) + " 00 00", std::string(kSamSlotName) + " 00 01"};
    if (options_.vpcdPort) {
        names.push_back(vpcdReaderName(0));
        names.push_back(vpcdReaderName(1));
    }
    return names;
}

std::vector<std::uint16_t> Pcscd::ports() const {
    std::vector<std::uint16_t> all;
    for (const auto& port : {options_.samSlotPort, options_.vpcdPort}) {
        if (!port) continue;
        all.push_back(*port);
        all.push_back(static_cast<std::uint16_t>(*port + 1));
    }
    return all;
}

std::string Pcscd::log() const { return readFile(logPath_); }

bool Pcscd::running() { return process_.running(); }

void Pcscd::start() {
    if (process_.running()) return;
    if (!insideNetnsRun())
        throw std::runtime_error(
            "rig::Pcscd: not inside scripts/netns-run; run the test through it "
            "(pcscd's socket directory /run/pcscd is fixed and must be private)");
    if (!pathExists("/run/pcscd")) throw std::runtime_error("rig::Pcscd: /run/pcscd does not exist");
    if (pathExists(socketPath)) {
        if (socketAlive(socketPath))
            throw std::runtime_error("rig::Pcscd: another pcscd serves /run/pcscd in this namespace");
        ::unlink(socketPath);
        ::unlink("/run/pcscd/pcscd.pid");
    }
    for (std::uint16_t p : ports())
        if (tcpPortListening(p))
            throw std::runtime_error("rig::Pcscd: TCP port " + std::to_string(p) + " is already taken");
    if (::access(paths::vpcdDriver().c_str(), R_OK) != 0 && options_.vpcdPort)
        throw std::runtime_error("rig::Pcscd: vpcd driver missing: " + paths::vpcdDriver() +
                                 " (run scripts/install-deps)");

    Process::Options o;
    o.argv = {paths::pcscd(), "--foreground", options_.debug ? "--debug" : "--info"};
    if (options_.apduLog) o.argv.push_back("--apdu");
    o.argv.push_back("--config");
    o.argv.push_back(confDir_);
    o.stdoutPath = logPath_;
    o.mergeStderr = true;
    o.append = true;
    if (starts_++) {
        std::string sep = "---- rig: pcscd restarted ----\n";
        writeFile(logPath_, log() + sep);
    }
    process_.start(o);

    bool ready = waitUntil(
        [&] {
            if (!process_.running()) return true;
            if (!pathExists(socketPath)) return false;
            for (std::uint16_t p : ports())
                if (!tcpPortListening(p)) return false;
            return true;
        },
        options_.readyTimeout);
    if (!ready || !process_.running()) {
        auto status = process_.stop(1000ms);
        throw std::runtime_error(
            std::string("rig::Pcscd: pcscd ") +
            (ready ? "ended with status " + std::to_string(status.value_or(-1)) : "was not ready in time") +
            "; its log:\n" + log());
    }
}

void Pcscd::stop() {
    if (!process_.started()) return;
    process_.stop(3000ms);
    // pcscd removes its socket on a clean exit; not after SIGKILL.
    if (pathExists(socketPath) && !socketAlive(socketPath)) {
        ::unlink(socketPath);
        ::unlink("/run/pcscd/pcscd.pid");
    }
}

// ---- PC/SC through dlopen ----------------------------------------------------

namespace pcsc {
namespace {

struct Lib {
    decltype(&SCardEstablishContext) establish = nullptr;
    decltype(&SCardReleaseContext) release = nullptr;
    decltype(&SCardListReaders) list = nullptr;
    decltype(&SCardGetStatusChange) statusChange = nullptr;
};

const Lib& lib() {
    static Lib l;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = ::dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(std::string("rig: cannot load libpcsclite.so.1: ") + ::dlerror());
        l.establish = reinterpret_cast<decltype(l.establish)>(::dlsym(h, "SCardEstablishContext"));
        l.release = reinterpret_cast<decltype(l.release)>(::dlsym(h, "SCardReleaseContext"));
        l.list = reinterpret_cast<decltype(l.list)>(::dlsym(h, "SCardListReaders"));
        l.statusChange = reinterpret_cast<decltype(l.statusChange)>(::dlsym(h, "SCardGetStatusChange"));
        if (!l.establish || !l.release || !l.list || !l.statusChange)
            throw std::runtime_error("rig: libpcsclite.so.1 lacks a function");
    });
    return l;
}

struct Context {
    SCARDCONTEXT ctx = 0;
    bool ok = false;
    Context() { ok = lib().establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) == SCARD_S_SUCCESS; }
    ~Context() {
        if (ok) lib().release(ctx);
    }
};

}  // namespace

std::vector<std::string> listReaders() {
    Context c;
    if (!c.ok) return {};
    DWORD len = 0;
    if (lib().list(c.ctx, nullptr, nullptr, &len) != SCARD_S_SUCCESS || len == 0) return {};
    std::string buf(len, '\0');
    if (lib().list(c.ctx, nullptr, buf.data(), &len) != SCARD_S_SUCCESS) return {};
    std::vector<std::string> out;
    for (std::size_t p = 0; p < buf.size() && buf[p];) {
        std::string name(buf.c_str() + p);
        p += name.size() + 1;
        out.push_back(name);
    }
    return out;
}

bool waitCard(const std::string& reader, bool present, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Context c;
        if (!c.ok) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        SCARD_READERSTATE st{};
        st.szReader = reader.c_str();
        st.dwCurrentState = SCARD_STATE_UNAWARE;
        for (;;) {
            auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            LONG rv = lib().statusChange(c.ctx, DWORD(left.count()), &st, 1);
            if (rv == SCARD_E_TIMEOUT) return false;
            if (rv != SCARD_S_SUCCESS) break;  // pcscd restarting, reader gone: new context
            DWORD ev = st.dwEventState;
            bool known = !(ev & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE));
            if (known && bool(ev & SCARD_STATE_PRESENT) == present) return true;
            st.dwCurrentState = ev & ~SCARD_STATE_CHANGED;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace pcsc

}  // namespace rig
