// End-to-end test rig: a private pcscd with the vpcd reader driver, a virtual
// NTAG21x tag on its first reader (in-process), the nfc-bridge service as a
// child process with its console captured, and an HTTP client.
//
// Tests that use it run INSIDE scripts/netns-run (CTest wraps them:
//   add_test(NAME x COMMAND ${CMAKE_SOURCE_DIR}/scripts/netns-run $<TARGET_FILE:x>)
// ). Link the CMake target test_rig; #include "rig/rig.hpp".
//
//   rig::Rig r;                               // pcscd + card on "Virtual PCD 00 00"
//   auto& svc = r.startService();             // BUILD/nfc-bridge, waits for :8088
//   rig::HttpClient http;                     // 127.0.0.1:8088
//   auto res = http.get("/getnfcid");         // res.status, res.body, res.header(..)
//   r.card().remove();                        // lifted; pcscd has seen it
//   r.tag().ndefUri();                        // "https://example.com/x"
//   svc.stdoutText();                         // the service's console
//
// Everything is stopped and removed by the destructors (also when a test
// fails): service, tag link, pcscd, temporary files.
#pragma once

#include "rig/net.hpp"
#include "rig/pcscd.hpp"
#include "rig/process.hpp"
#include "virtual-tag/tag.hpp"
#include "virtual-tag/vpcd_link.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rig {

constexpr std::uint16_t kServicePort = 8088;

// A vtag::Tag linked to a vpcd reader slot, run in-process on a thread of
// its own. insert()/remove() wait until pcscd reports the new card state.
class VirtualCard {
public:
    explicit VirtualCard(std::uint16_t port = kVpcdPort, vtag::Config config = {},
                         std::string readerName = vpcdReaderName(0));
    ~VirtualCard();  // link stopped (card removed)

    vtag::Tag& tag() { return tag_; }
    vtag::VpcdLink& link() { return link_; }
    const std::string& readerName() const { return reader_; }

    // Puts the card on the reader and waits until pcscd reports it present.
    // Throws std::runtime_error on timeout.
    void insert(Millis timeout = 10000ms);
    // Lifts the card and waits until pcscd reports the reader empty.
    void remove(Millis timeout = 10000ms);
    // Waits until pcscd reports the card present again (after a scripted
    // lift and insert(), or after a pcscd restart).
    bool waitPresent(Millis timeout = 10000ms);
    bool waitAbsent(Millis timeout = 10000ms);

private:
    std::string reader_;
    vtag::Tag tag_;
    vtag::VpcdLink link_;
    bool started_ = false;
};

struct RigOptions {
    bool readers = true;                 // false: pcscd with no reader at all
    std::uint16_t vpcdPort = kVpcdPort;  // slot 0 here, slot 1 on the next port
    bool cardPresent = true;             // the tag starts on "Virtual PCD 00 00"
    vtag::Config tag;                    // UID, ATR, NTAG type, reader behaviour
    // A dual reader's empty SAM slot (pcscd::kSamSlotName) listed before the
    // virtual reader, on the two ports after the card's; the card stays on
    // "Virtual PCD 00 00".
    bool samSlotFirst = false;
    bool pcscdApduLog = false;
};

class Rig {
public:
    Rig() : Rig(RigOptions{}) {}
    explicit Rig(RigOptions options);  // starts pcscd (and the card); throws on failure
    ~Rig();

    Pcscd& pcscd() { return *pcscd_; }
    // The reader the card lies on, as pcscd lists it.
    const std::string& cardReader() { return card_->readerName(); }
    VirtualCard& card() { return *card_; }
    vtag::Tag& tag() { return card_->tag(); }

    // Starts BUILD/nfc-bridge (or `program`) with these arguments and extra
    // environment, stdout and stderr captured to files. With waitListening,
    // waits until port 8088 accepts a connection (throws with the service's
    // output if it does not, or if the service ended).
    Process& startService(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
                          bool waitListening = true, std::string program = paths::nfcBridge());
    Process& service() { return service_; }
    void stopService() { service_.stop(); }

    // Puts the card back after a scripted lift (vtag::Tag::liftAfter). A
    // failed reset on disconnect makes pcscd report the reader empty at
    // once, before its own reader poll (every 400 ms) has seen the card go;
    // a card put back before that poll is never seen again. So this first
    // waits for the poll to log the removal, then inserts the card.
    void reinsertCard(Millis timeout = 10000ms);

    // Stops and starts pcscd again; the tag reconnects by itself. With
    // waitCard (and a card wanted present) waits until pcscd reports it.
    void restartPcscd(bool waitCard = true);

    // pcscd's log and the service's output, for failure messages:
    //   ASSERT_EQ(..) << r.diagnostics();
    std::string diagnostics();

private:
    RigOptions options_;
    std::unique_ptr<Pcscd> pcscd_;
    std::unique_ptr<VirtualCard> card_;
    Process service_;
};

}  // namespace rig
