#include "app/card_queue.hpp"

#include <algorithm>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "app/status.hpp"
#include "app/texts.hpp"

namespace app {

nfc::Error readerNotAnswering(std::chrono::seconds timeout) {
    return {nfc::ErrorKind::Pcsc, texts::readerNotAnswering(timeout)};
}

nfc::Error serviceStopping() { return {nfc::ErrorKind::Pcsc, std::string(texts::kServiceStopping)}; }

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Written out for clang 14 (the fuzzers' compiler), which does not deduce an
// aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A result as the console shows one whose request was answered before it came.
std::string resultText(const nfc::Result& result) {
    return result.error ? "error: " + result.error->text : result.text;
}

std::string resultText(const CardResult& result) {
    return std::visit(Overloaded{[](const nfc::Result& r) { return resultText(r); },
                                 [](const nfc::TagRead& read) { return resultText(read.result); },
                                 [](const StatusLook&) { return std::string("done"); },
                                 [](const nfc::NdefRead& read) {
                                     return read.error ? "error: " + read.error->text : std::string("read");
                                 },
                                 [](const nfc::NdefWrite& write) {
                                     return write.error ? "error: " + write.error->text : std::string("written");
                                 }},
                      result);
}

}  // namespace

CardQueue::CardQueue(nfc::Pcsc& pcsc, nfc::Sink console, std::string readerPattern, std::chrono::seconds timeout)
    : timeout_(timeout),
      pcsc_(pcsc),
      console_(console),
      session_(pcsc, std::move(console), std::move(readerPattern)),
      thread_([this] { loop(); }),
      deadlineThread_([this] { watchDeadlines(); }) {}

// Only a failing mutex or join throws here, and the service cannot go on past
// either.
// NOLINTNEXTLINE(bugprone-exception-escape)
CardQueue::~CardQueue() {
    close();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    deadlines_.notify_all();
    thread_.join();
    deadlineThread_.join();
}

void CardQueue::ask(CardOperation operation, Answer answer) {
    auto request = std::make_shared<Request>();
    request->deadline = Clock::now() + timeout_;
    request->operation = std::move(operation);
    request->answer = std::move(answer);
    bool wakeDeadlines = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            failLocked(*request, serviceStopping());
            return;
        }
        // The deadline thread is woken only for a deadline before the time it
        // looks again anyway; deadlines come in the order requests do, so
        // this is rare, and a request spares the wake-up of a third thread.
        wakeDeadlines = request->deadline < deadlineWatch_;
        jobs_.push_back(std::move(request));
    }
    wake_.notify_one();
    if (wakeDeadlines) deadlines_.notify_one();
}

template <class R>
asio::awaitable<R> CardQueue::await(CardOperation operation) {
    // Not a coroutine itself: g++ 12 miscompiles an init-capture of a
    // coroutine's parameter, and the operation is one. ask() runs when the
    // coroutine awaits this, which it does at once: the deadline counts from there.
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [this, operation = std::move(operation)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            // The handler and the work guard move into the posted function:
            // the card thread keeps no copy whose end would touch the asker's
            // I/O context after that has finished its work and gone.
            ask(std::move(operation), [resume, work, executor](std::exception_ptr failure, CardResult result) mutable {
                asio::post(executor, [resume = std::move(resume), work = std::move(work), failure,
                                      result = std::move(result)]() mutable {
                    R value{};
                    if (!failure) value = std::get<R>(std::move(result));
                    (*resume)(failure, std::move(value));
                });
            });
        },
        asio::use_awaitable);
}

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the operations below are named variables.)
asio::awaitable<nfc::Result> CardQueue::getNfcId() {
    CardOperation operation = ReadUid{};
    co_return co_await await<nfc::Result>(std::move(operation));
}

asio::awaitable<nfc::Result> CardQueue::writeNfcCard(std::string data) {
    CardOperation operation = WriteTag{std::move(data)};
    co_return co_await await<nfc::Result>(std::move(operation));
}

asio::awaitable<nfc::TagRead> CardQueue::readNfcCard() {
    CardOperation operation = ReadTag{};
    co_return co_await await<nfc::TagRead>(std::move(operation));
}

asio::awaitable<StatusLook> CardQueue::lookAtReaders() {
    CardOperation operation = LookAtReaders{};
    co_return co_await await<StatusLook>(std::move(operation));
}

asio::awaitable<nfc::NdefRead> CardQueue::readNdef() {
    CardOperation operation = ReadNdef{};
    co_return co_await await<nfc::NdefRead>(std::move(operation));
}

asio::awaitable<nfc::NdefWrite> CardQueue::writeNdef(WriteNdef write) {
    CardOperation operation = std::move(write);
    co_return co_await await<nfc::NdefWrite>(std::move(operation));
}

asio::awaitable<nfc::NdefWrite> CardQueue::makeReadOnly() {
    CardOperation operation = MakeReadOnly{};
    co_return co_await await<nfc::NdefWrite>(std::move(operation));
}

CardResult CardQueue::perform(const CardOperation& operation) {
    return std::visit(
        Overloaded{[this](const ReadUid&) -> CardResult { return session_.getNfcId(); },
                   [this](const WriteTag& write) -> CardResult { return session_.writeNfcCard(write.data); },
                   [this](const ReadTag&) -> CardResult { return session_.readNfcCard(); },
                   [this](const LookAtReaders&) -> CardResult {
                       return StatusLook{readerStatus(pcsc_, session_.readerPattern()), std::nullopt};
                   },
                   [this](const ReadNdef&) -> CardResult { return session_.readNdef(); },
                   [this](const WriteNdef& write) -> CardResult {
                       return session_.writeNdef(write.message, write.bytes, write.overwrite, write.readOnly);
                   },
                   [this](const MakeReadOnly&) -> CardResult { return session_.makeReadOnly(); }},
        operation);
}

std::size_t CardQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + (running_ ? 1 : 0);
}

void CardQueue::answerLocked(Request& request, std::exception_ptr failure, CardResult result) {
    request.answered = true;
    Answer answer = std::move(request.answer);
    request.answer = nullptr;
    answer(std::move(failure), std::move(result));
}

void CardQueue::failLocked(Request& request, const nfc::Error& error) {
    auto failedWrite = [&error]() -> CardResult {
        nfc::NdefWrite write;
        write.error = error;
        return write;
    };
    CardResult result = std::visit(Overloaded{[&error](const ReadTag&) -> CardResult {
                                                  return nfc::TagRead{nfc::RecordKind::Uri, {{}, error}};
                                              },
                                              [&error](const LookAtReaders&) -> CardResult {
                                                  // Member by member: mingw's g++ 12 takes the
                                                  // aggregate's empty status for uninitialised.
                                                  StatusLook look;
                                                  look.error = error;
                                                  return look;
                                              },
                                              [&error](const ReadNdef&) -> CardResult {
                                                  nfc::NdefRead read;
                                                  read.error = error;
                                                  return read;
                                              },
                                              [&failedWrite](const WriteNdef&) { return failedWrite(); },
                                              [&failedWrite](const MakeReadOnly&) { return failedWrite(); },
                                              [&error](const auto&) -> CardResult {
                                                  return nfc::Result{{}, error};
                                              }},
                                   request.operation);
    answerLocked(request, nullptr, std::move(result));
}

void CardQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const RequestPtr& request : jobs_) failLocked(*request, serviceStopping());
    jobs_.clear();
    finished_.notify_all();
}

bool CardQueue::idle() const {
    std::lock_guard lock(mutex_);
    return !running_ && jobs_.empty();
}

bool CardQueue::unanswered() const {
    std::lock_guard lock(mutex_);
    return !jobs_.empty() || (running_ && !running_->answered);
}

bool CardQueue::waitIdle(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    return finished_.wait_until(lock, until, [this] { return !running_ && jobs_.empty(); });
}

void CardQueue::abandon() {
    std::lock_guard lock(mutex_);
    if (!running_ || running_->answered) return;
    failLocked(*running_, serviceStopping());
}

void CardQueue::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        RequestPtr request = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = request;
        lock.unlock();

        std::exception_ptr failure;
        CardResult result;
        try {
            result = perform(request->operation);
        } catch (...) {
            failure = std::current_exception();
        }

        lock.lock();
        if (!request->answered) {
            answerLocked(*request, failure, std::move(result));
            lock.unlock();
        } else {
            lock.unlock();
            // Its asker has had the deadline's answer: the result is only told.
            const std::string text = failure ? std::string(texts::kLateFailure) : resultText(result);
            console_(texts::finishedLate(text));
        }
        // After the answer, still under way: pcscd's end of the replaced
        // context's thread is no part of the answer's time, and a stop waits
        // for this PC/SC call like any other.
        session_.releaseReplaced();
        lock.lock();
        running_.reset();
        finished_.notify_all();
    }
    lock.unlock();
    // The context the operations kept, released on the thread that made it.
    if (const auto& ctx = session_.currentContext()) pcsc_.releaseContext(*ctx);
}

void CardQueue::watchDeadlines() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The earliest deadline of a request not yet answered.
        auto next = Clock::time_point::max();
        for (const RequestPtr& request : jobs_) next = std::min(next, request->deadline);
        if (running_ && !running_->answered) next = std::min(next, running_->deadline);
        // With nothing to watch it still looks again one timeout from now: a
        // request asked for later has its deadline after that, so its ask()
        // need not wake this thread.
        if (next == Clock::time_point::max()) next = Clock::now() + timeout_;
        deadlineWatch_ = next;
        if (deadlines_.wait_until(lock, next) == std::cv_status::no_timeout) continue;

        const auto now = Clock::now();
        const nfc::Error error = readerNotAnswering(timeout_);
        if (running_ && !running_->answered && running_->deadline <= now) failLocked(*running_, error);
        // A queued request answered here never runs.
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if ((*it)->deadline > now) {
                ++it;
                continue;
            }
            failLocked(**it, error);
            it = jobs_.erase(it);
        }
        finished_.notify_all();
    }
}

}  // namespace app
