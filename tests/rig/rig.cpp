#include "rig/rig.hpp"

#include <stdexcept>

namespace rig {

VirtualCard::VirtualCard(std::uint16_t port, vtag::Config config, std::string readerName)
    : reader_(std::move(readerName)),
      tag_(std::move(config)),
      link_(tag_, vtag::VpcdLink::Options{"127.0.0.1", port, std::chrono::milliseconds(50)}) {}

VirtualCard::~VirtualCard() { link_.stop(); }

void VirtualCard::insert(Millis timeout) {
    if (!started_) {
        link_.start(true);
        started_ = true;
    } else {
        link_.present();
    }
    if (!pcsc::waitCard(reader_, true, timeout))
        throw std::runtime_error("rig: pcscd did not report a card in \"" + reader_ + "\"" +
                                 (link_.connected() ? "" : " (the tag is not connected to vpcd)"));
}

void VirtualCard::remove(Millis timeout) {
    if (!started_) {
        link_.start(false);
        started_ = true;
    } else {
        link_.remove();
    }
    if (!pcsc::waitCard(reader_, false, timeout))
        throw std::runtime_error("rig: pcscd still reports a card in \"" + reader_ + "\"");
}

bool VirtualCard::waitPresent(Millis timeout) { return pcsc::waitCard(reader_, true, timeout); }
bool VirtualCard::waitAbsent(Millis timeout) { return pcsc::waitCard(reader_, false, timeout); }

Rig::Rig(RigOptions options) : options_(std::move(options)) {
    Pcscd::Options po;
    if (!options_.readers)
        po.vpcdPort.reset();
    else
        po.vpcdPort = options_.vpcdPort;
    po.apduLog = options_.pcscdApduLog;
    if (options_.samSlotFirst && options_.readers) po.samSlotPort = static_cast<std::uint16_t>(options_.vpcdPort + 2);
    pcscd_ = std::make_unique<Pcscd>(po);
    card_ = std::make_unique<VirtualCard>(options_.vpcdPort, options_.tag);
    pcscd_->start();
    if (options_.readers) {
        if (options_.cardPresent)
            card_->insert();
        else
            card_->remove();
    }
}

Rig::~Rig() {
    service_.stop();
    card_.reset();
    pcscd_.reset();
}

Process& Rig::startService(std::vector<std::string> args, std::map<std::string, std::string> env, bool waitListening,
                           std::string program) {
    Process::Options o;
    o.argv.push_back(program);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::move(env);
    service_.start(o);
    if (waitListening) {
        bool up = waitUntil([&] { return !service_.running() || tcpPortListening(kServicePort); }, 10000ms);
        if (!up || !service_.running())
            throw std::runtime_error("rig: the service " +
                                     std::string(service_.running()
                                                     ? "does not listen on 8088"
                                                     : "ended with status " + std::to_string(*service_.exitStatus())) +
                                     "\n" + diagnostics());
    }
    return service_;
}

void Rig::reinsertCard(Millis timeout) {
    const std::string& reader = card_->readerName();
    const bool removalLogged = waitUntil(
        [&] {
            const std::string log = pcscd_->log();
            const auto removed = log.rfind("Card Removed From " + reader);
            const auto inserted = log.rfind("Card inserted into " + reader);
            return removed != std::string::npos && (inserted == std::string::npos || removed > inserted);
        },
        timeout);
    if (!removalLogged)
        throw std::runtime_error("rig: pcscd did not see the card leave \"" + reader + "\"\n" + diagnostics());
    card_->insert(timeout);
}

void Rig::restartPcscd(bool waitCard) {
    pcscd_->restart();
    if (waitCard && options_.readers && card_->link().wantsPresent() && !card_->waitPresent())
        throw std::runtime_error("rig: the card did not come back after the pcscd restart\n" + diagnostics());
}

std::string Rig::diagnostics() {
    std::string d = "---- pcscd log ----\n" + pcscd_->log();
    if (service_.started()) {
        d += "---- service stdout ----\n" + service_.stdoutText();
        d += "---- service stderr ----\n" + service_.stderrText();
    }
    return d;
}

}  // namespace rig
