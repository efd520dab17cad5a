// Link between a vtag::Tag and the vpcd reader driver (vsmartcard-vpcd, an
// IFD handler loaded by pcscd).
//
// The driver listens on a TCP port per reader slot (reader.conf DEVICENAME
// /dev/null:0x8C7B gives "Virtual PCD 00 00" on 35963 and "Virtual PCD 00 01"
// on 35964). The tag connects as a client; while the connection is open the
// card lies on the reader. Each message is a 2-byte big-endian length and a
// payload: a 1-byte payload is a control message (0 power off, 1 power on,
// 2 reset, 4 get ATR, answered with the ATR), a longer one is an APDU,
// answered with the response APDU.
//
// The link runs on a thread of its own. While the card is "present" it
// connects, retrying until the port listens, and reconnects whenever the
// link drops (pcscd restarted, for instance). remove() lifts the card: the
// connection is closed and stays closed until present(). All member
// functions are thread-safe.
#pragma once

#include "virtual-tag/tag.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vtag {

class VpcdLink {
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 0x8C7B;           // 35963: slot 0 of DEVICENAME /dev/null:0x8C7B
        std::chrono::milliseconds retry{100};  // between connection attempts
    };

    explicit VpcdLink(Tag& tag);
    VpcdLink(Tag& tag, Options options);
    ~VpcdLink();  // stop()
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    // Starts the link thread; with present = false the card starts removed.
    void start(bool present = true);
    // Closes the connection and ends the thread. start() may follow.
    void stop();

    // Puts the card on the reader: connect (retrying) and stay connected.
    void present();
    // Lifts the card: closes the connection (waits up to 2 s for it) and
    // stays removed until present().
    void remove();

    bool wantsPresent() const;
    // The TCP connection to the driver is open.
    bool connected() const;
    // Waits until the connection is open and the driver has asked for the
    // ATR on it at least `atrRequests` times. pcscd asks once when it polls
    // the reader (every 400 ms) and once more when it powers the new card up,
    // so 2 means "pcscd has seen the card" in practice; a client should still
    // wait for the reader state (SCardGetStatusChange) when it must be sure.
    bool waitConnected(std::chrono::milliseconds timeout, unsigned atrRequests = 1) const;
    // Waits until the link is closed and no connection attempt is under way.
    bool waitDisconnected(std::chrono::milliseconds timeout) const;
    // Number of connections made so far (a reconnect after a pcscd restart
    // counts again).
    unsigned connections() const;

    // Human-readable events: "connected to 127.0.0.1:35963", "power on",
    // "reset", "power off", "link closed by the reader", "card lifted
    // (scripted)", "card removed". Called on the link thread.
    void onEvent(std::function<void(std::string_view)> callback);

    const Options& options() const { return options_; }

private:
    void run();
    int connectOnce();
    bool serve(int fd);  // returns false when the card was lifted by script
    void liftNow(int fd);
    void event(std::string_view text);
    void wake();

    Tag& tag_;
    Options options_;
    std::thread thread_;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool running_ = false;
    bool stop_ = false;
    bool wantPresent_ = true;
    bool connected_ = false;
    bool active_ = false;  // connecting or connected
    unsigned atrOnConnection_ = 0;
    unsigned connections_ = 0;
    std::function<void(std::string_view)> onEvent_;
};

}  // namespace vtag
