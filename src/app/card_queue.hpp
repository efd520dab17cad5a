// The card queue: the card session and the one thread its operations run on.
// Operations run one at a time, in the order they were asked for; the coroutine
// that asks waits without holding an I/O thread and resumes on its own executor.
// A failure that unwinds out of an operation is rethrown in the coroutine that
// asked, where the recovery middleware meets it like any failure of a step.
//
// Every request is answered within the card timeout from the moment it was
// asked for, queue wait included: a PC/SC stack that hangs (a wedged reader
// driver) holds the card thread, never the one who asked. A queued request
// answered that way is taken out of the queue and never runs, so a write
// answered as failed cannot land later; the operation already under way cannot
// be taken back, and when it returns its result goes to the console and is
// dropped. A second thread, the deadline thread, answers the requests whose
// time is up.
//
// No PC/SC call is made under the card queue's lock; its place in the order of
// the card side's locks is written in event_hub.hpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/event_hub.hpp"
#include "http/asio.hpp"
#include "nfc/card_session.hpp"

namespace app {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kDefaultCardTimeout{10};

// The error of a request the reader did not answer in time.
nfc::Error readerNotAnswering(std::chrono::seconds timeout);
// The error of a request that a stopping service answers without running it.
nfc::Error serviceStopping();

// What GET /status learns: the status, or the card queue's error when the
// look did not run in time (a hung PC/SC stack) or the service is stopping.
struct StatusLook {
    ReaderStatus status;
    std::optional<nfc::Error> error;
};

// The operations the card queue runs. The card monitor's UID read is
// GET /getnfcid's: the same card cycle, queued the same way.
struct ReadUid {};
struct WriteTag {
    std::string data;
};
struct ReadTag {};
// The reader list and a look at the card, without a card cycle (GET /status).
struct LookAtReaders {};
// The whole message (GET /ndef, and the readings of GET /events?ndef=1).
struct ReadNdef {};
// POST /ndef: `message` holds the first bytes of a message `bytes` long;
// with `readOnly` the tag is made read-only once it reads back the message.
struct WriteNdef {
    nfc::Bytes message;
    std::size_t bytes = 0;
    bool overwrite = true;
    bool readOnly = false;
};
// POST /ndef/readonly.
struct MakeReadOnly {};
using CardOperation = std::variant<ReadUid, WriteTag, ReadTag, LookAtReaders, ReadNdef, WriteNdef, MakeReadOnly>;

// What an operation gives: a UID read and a write an nfc::Result, a tag read an
// nfc::TagRead, the look a StatusLook, the whole message's read an
// nfc::NdefRead, its write and the lock an nfc::NdefWrite. Each kind carries
// an error, so the deadline's and the stop's errors are answered as the
// operation's own.
using CardResult = std::variant<nfc::Result, nfc::TagRead, StatusLook, nfc::NdefRead, nfc::NdefWrite>;

class CardQueue {
public:
    using Clock = std::chrono::steady_clock;
    // Gets a request's answer, once: the operation's result, or a result of
    // its kind with the deadline's or the stop's error; or the failure that
    // unwound out of the operation, with no result. Called from the card thread
    // or the deadline thread under the card queue's lock: it must not call the
    // card queue.
    using Answer = std::function<void(std::exception_ptr failure, CardResult result)>;

    // `readerPattern` picks the reader of every card operation (see
    // nfc::chooseReader); empty: the first reader listed. `timeout`: how long
    // a request may wait for its answer.
    CardQueue(nfc::Pcsc& pcsc, nfc::Sink console, std::string readerPattern = {},
              std::chrono::seconds timeout = kDefaultCardTimeout);
    // close(), then waits for the operation under way and releases the card
    // thread's PC/SC context. Only once the service is idle() when PC/SC may hang.
    // NOLINTNEXTLINE(bugprone-exception-escape): see the definition
    ~CardQueue();
    CardQueue(const CardQueue&) = delete;
    CardQueue& operator=(const CardQueue&) = delete;

    // The one way in: runs `operation` on the card thread after every one
    // asked for before it; `answer` gets what it gave.
    void ask(CardOperation operation, Answer answer);

    // ask() for a coroutine, which resumes on its own executor.
    asio::awaitable<nfc::Result> getNfcId();
    asio::awaitable<nfc::Result> writeNfcCard(std::string data);
    asio::awaitable<nfc::TagRead> readNfcCard();
    asio::awaitable<StatusLook> lookAtReaders();
    asio::awaitable<nfc::NdefRead> readNdef();
    asio::awaitable<nfc::NdefWrite> writeNdef(WriteNdef write);
    asio::awaitable<nfc::NdefWrite> makeReadOnly();

    // The part of a reader's name the operations choose their reader by; it
    // does not change after construction, so any thread may read it.
    const std::string& readerPattern() const { return session_.readerPattern(); }
    std::chrono::seconds timeout() const { return timeout_; }

    // Operations asked for and not yet finished (the one under way included,
    // even when its request was answered).
    std::size_t pending() const;

    // The stop: later requests are answered "service stopping" at once, and so
    // are the queued ones; the operation under way goes on and is answered by
    // its result or its deadline.
    void close();
    // No operation under way.
    bool idle() const;
    // A request not answered yet.
    bool unanswered() const;
    // Waits until idle() or `until`; idle() then.
    bool waitIdle(Clock::time_point until);
    // Answers the operation under way "service stopping" if it is still
    // unanswered (the stop's time ran out).
    void abandon();

private:
    struct Request {
        Clock::time_point deadline;
        // Owns what it uses: a request answered at its deadline leaves it
        // running without the one who asked.
        CardOperation operation;
        // Used once, then dropped, so that nothing of the asker (its
        // executor) is held after it is answered.
        Answer answer;
        bool answered = false;
    };
    using RequestPtr = std::shared_ptr<Request>;

    template <class R>
    asio::awaitable<R> await(CardOperation operation);
    CardResult perform(const CardOperation& operation);
    // Answers `request` with `error` as a result of its operation's kind.
    void failLocked(Request& request, const nfc::Error& error);
    void answerLocked(Request& request, std::exception_ptr failure, CardResult result);
    void loop();
    void watchDeadlines();

    const std::chrono::seconds timeout_;
    nfc::Pcsc& pcsc_;
    nfc::Sink console_;
    nfc::CardSession session_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;       // the card thread
    std::condition_variable deadlines_;  // the deadline thread
    std::condition_variable finished_;   // waitIdle
    std::deque<RequestPtr> jobs_;
    RequestPtr running_;
    // When the deadline thread looks at the deadlines next, at the latest.
    Clock::time_point deadlineWatch_ = Clock::time_point::max();
    bool closed_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: they start once everything they use exists
    std::thread deadlineThread_;
};

}  // namespace app
