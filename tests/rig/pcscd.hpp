// A private pcscd for end-to-end tests, and a few PC/SC look-ups to wait for
// reader states. Only usable inside scripts/netns-run (pcscd's socket
// directory /run/pcscd is fixed; netns-run puts a tmpfs on it).
#pragma once

#include "rig/process.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rig {

// Paths configured by CMake (tests/rig/CMakeLists.txt); the environment
// variables RIG_VPCD_DRIVER, RIG_PCSCD and RIG_NFC_BRIDGE name others (the
// service may then be a launcher command, e.g. nfc-bridge.exe under Wine).
namespace paths {
std::string vpcdDriver();  // .deps/vpcd/.../libifdvpcd.so.0.8
std::string pcscd();       // /usr/sbin/pcscd
std::string nfcBridge();   // BUILD/nfc-bridge
std::string virtualTag();  // BUILD/virtual-tag
std::string netnsRun();    // scripts/netns-run
}  // namespace paths

// Port of slot 0 in the default vpcd entry; slot 1 is the next port.
constexpr std::uint16_t kVpcdPort = 0x8C7B;  // 35963
// The reader names pcscd gives the two slots of one vpcd entry (pcscd
// numbers readers per name: an entry of another name before it changes
// nothing).
std::string vpcdReaderName(unsigned slot);  // "Virtual PCD 00 00", "Virtual PCD 00 01"
// The name of a dual reader's SAM slot, as an ACS ACR1252U's is listed; the
// rig gives it to a vpcd entry without a card.
inline constexpr const char* kSamSlotName = "ACS ACR1252 Dual Reader [ACR1252 Dual Reader SAM]";

// True inside scripts/netns-run (the variable NETNS_RUN is set).
bool insideNetnsRun();

class Pcscd {
public:
    struct Options {
        // One vpcd entry (two readers: slot 0 on this port, slot 1 on the
        // next) or, when nullopt, an empty reader directory: no reader.
        std::optional<std::uint16_t> vpcdPort = kVpcdPort;
        // A vpcd entry named as a dual reader's SAM slot (kSamSlotName), on
        // this port and the next, listed before the entry above; no card is
        // ever put on it.
        std::optional<std::uint16_t> samSlotPort;
        bool apduLog = false;  // pcscd -a: log APDUs too
        bool debug = false;    // pcscd -d instead of -i
        Millis readyTimeout = 10000ms;
    };

    Pcscd();  // default options
    explicit Pcscd(Options options);
    ~Pcscd();  // stop()
    Pcscd(const Pcscd&) = delete;
    Pcscd& operator=(const Pcscd&) = delete;

    // Starts `pcscd -f -i -c CONFDIR` (output to log()) and waits until it is
    // ready: its socket exists and, with a vpcd entry, both vpcd ports
    // listen. Throws std::runtime_error (with the log) on failure, and when
    // not inside scripts/netns-run or when another pcscd serves /run/pcscd.
    void start();
    // SIGTERM (SIGKILL after 3 s); removes a socket left behind.
    void stop();
    void restart() {
        stop();
        start();
    }
    bool running();
    // The daemon's process, for tests that freeze it (SIGSTOP) as a wedged
    // reader driver would leave it.
    pid_t pid() const { return process_.pid(); }

    std::optional<std::uint16_t> vpcdPort() const { return options_.vpcdPort; }
    // The readers this configuration gives (as pcscd names them).
    std::vector<std::string> expectedReaders() const;
    // The vpcd ports of every entry.
    std::vector<std::uint16_t> ports() const;
    std::string log() const;
    const std::string& logPath() const { return logPath_; }
    const std::string& configDir() const { return confDir_; }
    static constexpr const char* socketPath = "/run/pcscd/pcscd.comm";

private:
    Options options_;
    TempDir dir_{"rig-pcscd"};
    std::string confDir_, logPath_;
    Process process_;
    int starts_ = 0;
};

// PC/SC look-ups through libpcsclite.so.1, loaded with dlopen (the rig does
// not link pcsc-lite). Each call uses a context of its own.
namespace pcsc {
// The reader names; empty when none (or when pcscd is not reachable).
std::vector<std::string> listReaders();
// Waits until pcscd reports the reader's card as present (or absent).
bool waitCard(const std::string& reader, bool present, Millis timeout);
}  // namespace pcsc

}  // namespace rig
