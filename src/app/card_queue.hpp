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
// No PC/SC call is made under the service's lock; its place in the order of
// the card side's locks is written in event_hub.hpp.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "http/asio.hpp"
#include "nfc/card_session.hpp"

namespace app {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kDefaultCardTimeout{10};

// The error of a request the reader did not answer in time.
nfc::Error readerNotAnswering(std::chrono::seconds timeout);
// The error of a request that a stopping service answers without running it.
nfc::Error serviceStopping();

// What an operation's asker gets for an error instead of the operation's own
// result: the card operations' results carry it, and so does any result with
// an `error` member (GET /status's look); a job of another result type learns
// of it as a failure with the error's text, which the recovery middleware
// answers with a bare 500, so every route's result carries it.
template <class R>
std::any failedResult(const nfc::Error& error) {
    if constexpr (std::is_same_v<R, nfc::TagRead>) {
        return nfc::TagRead{nfc::RecordKind::Uri, {{}, error}};
    } else if constexpr (requires(R result) { result.error = error; }) {
        R result{};
        result.error = error;
        return result;
    } else {
        return {};
    }
}

// A result as the console shows one whose request was answered before it came.
std::string resultText(const nfc::Result& result);
std::string resultText(const nfc::TagRead& read);
template <class R>
std::string resultText(const R&) {
    return "done";
}

class CardQueue {
public:
    using Clock = std::chrono::steady_clock;

    // `readerPattern` picks the reader of every card operation (see
    // nfc::chooseReader); empty: the first reader listed. `timeout`: how long
    // a request may wait for its answer.
    CardQueue(nfc::Pcsc& pcsc, nfc::Sink console, std::string readerPattern = {},
              std::chrono::seconds timeout = kDefaultCardTimeout);
    // close(), then waits for the operation under way and releases the card
    // thread's PC/SC context. Only once the service is idle() when PC/SC may hang.
    ~CardQueue();
    CardQueue(const CardQueue&) = delete;
    CardQueue& operator=(const CardQueue&) = delete;

    asio::awaitable<nfc::Result> getNfcId();
    asio::awaitable<nfc::Result> writeNfcCard(std::string data);
    asio::awaitable<nfc::TagRead> readNfcCard();

    // The part of a reader's name the operations choose their reader by; it
    // does not change after construction, so any thread may read it.
    const std::string& readerPattern() const { return module_.readerPattern(); }
    // The PC/SC service under the session, for jobs that ask it something
    // without a card cycle (the reader list of GET /status).
    nfc::Pcsc& pcsc() const { return pcsc_; }
    std::chrono::seconds timeout() const { return timeout_; }

    // Runs job(session) on the card thread after every job asked for before it.
    // The job owns what it uses: it may outlive the coroutine that asked.
    template <class F>
    asio::awaitable<std::invoke_result_t<F, nfc::CardSession&>> run(F job);

    // Runs job(session) on the card thread after every job asked for before it,
    // without waiting for it: for callers that are not coroutines. `done` gets
    // its result, or the error of the timeout or of the stop, once, from the
    // card thread or the deadline thread, under the service's lock (it must not
    // call the service). A failure that unwinds out of the job becomes a PC/SC
    // error with its text.
    void ask(std::function<nfc::Result(nfc::CardSession&)> job, std::function<void(nfc::Result)> done);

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
        // The operation, its result in an any; it owns what it uses.
        std::function<std::any(nfc::CardSession&)> operation;
        // The result that stands for an error; none: the error is a failure.
        std::function<std::any(const nfc::Error&)> failed;
        // The result as the console shows it, when it comes too late.
        std::function<std::string(const std::any&)> describe;
        // Hands the asker its answer; used once, then dropped, so that nothing
        // of the asker (its executor) is held after it is answered.
        std::function<void(std::exception_ptr, std::any)> answer;
        bool answered = false;
    };
    using RequestPtr = std::shared_ptr<Request>;

    void submit(RequestPtr request);
    void answerLocked(Request& request, std::exception_ptr failure, std::any result);
    void loop();
    void watchDeadlines();

    const std::chrono::seconds timeout_;
    nfc::Pcsc& pcsc_;
    nfc::Sink console_;
    nfc::CardSession module_;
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

template <class F>
asio::awaitable<std::invoke_result_t<F, nfc::CardSession&>> CardQueue::run(F job) {
    using R = std::invoke_result_t<F, nfc::CardSession&>;
    // Not a coroutine itself: g++ 12 miscompiles an init-capture of a
    // coroutine's parameter, and the job is one.
    const Clock::time_point asked = Clock::now();
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [this, job = std::move(job), asked](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            auto request = std::make_shared<Request>();
            request->deadline = asked + timeout_;
            request->operation = [job = std::move(job)](nfc::CardSession& session) mutable -> std::any {
                return std::any(job(session));
            };
            request->failed = [](const nfc::Error& error) { return failedResult<R>(error); };
            request->describe = [](const std::any& result) { return resultText(std::any_cast<const R&>(result)); };
            // The handler and the work guard move into the posted function:
            // the card thread keeps no copy whose end would touch the asker's
            // I/O context after that has finished its work and gone.
            request->answer = [resume, work, executor](std::exception_ptr failure, std::any result) mutable {
                asio::post(executor, [resume = std::move(resume), work = std::move(work), failure,
                                      result = std::move(result)]() mutable {
                    R value{};
                    if (result.has_value()) value = std::any_cast<R&&>(std::move(result));
                    (*resume)(failure, std::move(value));
                });
            };
            submit(std::move(request));
        },
        asio::use_awaitable);
}

}  // namespace app
