#include "fake_pcsc.hpp"

#include "nfc/bytes_text.hpp"

#include <algorithm>
#include <iterator>

namespace nfc::test {

Bytes capabilityContainer(std::uint8_t sizeByte) {
    Bytes rsp{0xE1, 0x10, sizeByte, 0x00, 0x03, 0x00, 0xFE};  // page 4: an empty message, as defaultMemory() has it
    rsp.resize(16, 0x00);
    rsp.push_back(0x90);
    rsp.push_back(0x00);
    return rsp;
}

LONG FakePcsc::establishContext(SCARDCONTEXT& ctx) {
    if (onEstablish) onEstablish();
    calls.push_back("establish");
    if (establishRc != SCARD_S_SUCCESS) return establishRc;
    {
        std::lock_guard lock(statusMutex);
        cancelPending = false;
        if (failEstablish > 0) {
            --failEstablish;
            return kNoService;
        }
    }
    ctx = ++lastContext;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::listReaders(SCARDCONTEXT ctx, std::vector<std::string>& names) {
    calls.push_back("list " + std::to_string(ctx));
    if (listRc != SCARD_S_SUCCESS) return listRc;
    names = readerNames;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::connect(SCARDCONTEXT ctx, const std::string& reader, CardHandle& card) {
    calls.push_back("connect " + std::to_string(ctx) + " " + reader);
    LONG rc = connectRc;
    if (!connectRcs.empty()) {
        rc = connectRcs.front();
        connectRcs.pop_front();
    }
    if (rc != SCARD_S_SUCCESS) return rc;
    card = CardHandle{++lastHandle, activeProtocol};
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::status(const CardHandle& card, CardStatus& status) {
    calls.push_back("status " + std::to_string(card.handle));
    if (statusRc != SCARD_S_SUCCESS) return statusRc;
    status = cardStatus;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::transmit(const CardHandle&, std::span<const std::uint8_t> command, Bytes& response) {
    Bytes cmd(command.begin(), command.end());
    calls.push_back("transmit " + hexSpaced(cmd));
    commands.push_back(cmd);
    Reply reply = respond ? respond(cmd) : tagAnswer(cmd);
    if (reply.rc != SCARD_S_SUCCESS) return reply.rc;
    response = reply.bytes;
    return SCARD_S_SUCCESS;
}

Bytes FakePcsc::defaultMemory() {
    Bytes bytes(45 * 4, 0x00);
    const std::uint8_t start[] = {0xE1, 0x10, 0x12, 0x00, 0x03, 0x00, 0xFE, 0x00};
    std::copy(std::begin(start), std::end(start), bytes.begin() + 3 * 4);
    return bytes;
}

Reply FakePcsc::tagAnswer(const Bytes& cmd) {
    const std::size_t pages = memory.size() / 4;
    // READ BINARY: Le bytes from the page on (1 to 16), as an ACR122U answers.
    if (cmd.size() == 5 && cmd[0] == 0xFF && cmd[1] == 0xB0 && cmd[4] >= 1 && cmd[4] <= 0x10 && cmd[3] < pages) {
        Bytes rsp;
        for (std::size_t k = 0; k < cmd[4]; ++k) rsp.push_back(memory[(cmd[3] * 4 + k) % memory.size()]);
        rsp.push_back(0x90);
        rsp.push_back(0x00);
        return answer(rsp);
    }
    if (cmd.size() == 9 && cmd[0] == 0xFF && cmd[1] == 0xD6 && cmd[4] == 0x04) {
        if (cmd[3] >= pages) return answer({0x63, 0x00});
        std::copy(cmd.begin() + 5, cmd.end(), memory.begin() + cmd[3] * 4);
    }
    // A storage card has no ISO 7816-4 files: SELECT finds no application.
    if (cmd.size() >= 2 && cmd[0] == 0x00 && cmd[1] == 0xA4) return answer({0x6A, 0x82});
    return answer({0x90, 0x00});
}

Bytes FakePcsc::page(std::size_t index) const {
    return Bytes(memory.begin() + index * 4, memory.begin() + index * 4 + 4);
}

LONG FakePcsc::disconnect(const CardHandle& card, DWORD disposition) {
    calls.push_back("disconnect " + std::to_string(card.handle) + " " +
                    (disposition == SCARD_RESET_CARD ? "reset" : std::to_string(disposition)));
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::releaseContext(SCARDCONTEXT ctx) {
    if (onRelease) onRelease(ctx);
    calls.push_back("release " + std::to_string(ctx));
    ++released;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::getStatusChange(SCARDCONTEXT, DWORD timeout, std::vector<ReaderState>& readers) {
    std::string names;
    for (const auto& r : readers) names += (names.empty() ? "" : ",") + r.reader;
    calls.push_back("wait " + names);
    std::unique_lock lock(statusMutex);
    if (timeout == 0 && steps.empty()) return SCARD_E_TIMEOUT;  // a look that finds no step waits for none
    waiting = true;
    statusChanged.notify_all();
    statusChanged.wait(lock, [this] { return cancelPending || !steps.empty(); });
    waiting = false;
    if (cancelPending) {
        cancelPending = false;
        ++cancelled;
        return kCancelled;
    }
    StatusStep step = std::move(steps.front());
    steps.pop_front();
    if (step.readers) readerNames = *step.readers;
    failEstablish += step.establishFailures;
    if (step.rc != SCARD_S_SUCCESS) return step.rc;
    for (auto& r : readers) {
        auto it = step.states.find(r.reader);
        r.eventState = it != step.states.end() ? it->second : r.currentState;
    }
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::cancel(SCARDCONTEXT) {
    std::lock_guard lock(statusMutex);
    cancelPending = true;
    statusChanged.notify_all();
    return SCARD_S_SUCCESS;
}

void FakePcsc::push(std::vector<StatusStep> more) {
    std::lock_guard lock(statusMutex);
    for (auto& step : more) steps.push_back(std::move(step));
    statusChanged.notify_all();
}

bool FakePcsc::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(statusMutex);
    return statusChanged.wait_for(lock, timeout, [this] { return waiting && steps.empty() && !cancelPending; });
}

int FakePcsc::cancels() const {
    std::lock_guard lock(statusMutex);
    return cancelled;
}

std::string FakePcsc::message(LONG status) {
    switch (status) {
        case kNoService: return "Service not available.";
        case kNoSmartcard: return "No smart card inserted.";
        case kRemovedCard: return "Card was removed.";
        case kNoReaders: return "Cannot find a smart card reader.";
        case kNotTransacted: return "Transaction failed.";
        case kCancelled: return "The action was cancelled by an SCardCancel request.";
        case kSharingViolation: return "Sharing violation.";
        default: return "Unknown error.";
    }
}

std::vector<std::string> FakePcsc::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        if (call.starts_with(prefix)) found.push_back(call);
    }
    return found;
}

std::string Console::text() const {
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
}

}  // namespace nfc::test
