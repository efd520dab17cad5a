#include "app/card_queue.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/texts.hpp"

namespace app {

nfc::Error readerNotAnswering(std::chrono::seconds timeout) {
    return {nfc::ErrorKind::Pcsc, texts::readerNotAnswering(timeout)};
}

nfc::Error serviceStopping() { return {nfc::ErrorKind::Pcsc, std::string(texts::kServiceStopping)}; }

std::string resultText(const nfc::Result& result) {
    return result.error ? "error: " + result.error->text : result.text;
}

std::string resultText(const nfc::TagRead& read) { return resultText(read.result); }

CardQueue::CardQueue(nfc::Pcsc& pcsc, nfc::Sink console, std::string readerPattern, std::chrono::seconds timeout)
    : timeout_(timeout),
      pcsc_(pcsc),
      console_(console),
      module_(pcsc, std::move(console), std::move(readerPattern)),
      thread_([this] { loop(); }),
      deadlineThread_([this] { watchDeadlines(); }) {}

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

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the jobs below are named variables.) The jobs own their data: a request
// answered at its deadline leaves its job running without the coroutine.
asio::awaitable<nfc::Result> CardQueue::getNfcId() {
    auto job = [](nfc::CardSession& session) { return session.getNfcId(); };
    co_return co_await run(job);
}

namespace {

// Made outside the coroutine, which g++ 12 would miscompile.
auto writeJob(std::string data) {
    return [data = std::move(data)](nfc::CardSession& session) { return session.writeNfcCard(data); };
}

}  // namespace

asio::awaitable<nfc::Result> CardQueue::writeNfcCard(std::string data) {
    auto job = writeJob(data);
    co_return co_await run(job);
}

asio::awaitable<nfc::TagRead> CardQueue::readNfcCard() {
    auto job = [](nfc::CardSession& session) { return session.readNfcCard(); };
    co_return co_await run(job);
}

void CardQueue::ask(std::function<nfc::Result(nfc::CardSession&)> job, std::function<void(nfc::Result)> done) {
    auto request = std::make_shared<Request>();
    request->deadline = Clock::now() + timeout_;
    request->operation = [job = std::move(job)](nfc::CardSession& session) -> std::any {
        try {
            return job(session);
        } catch (const std::exception& failure) {
            // Abnormal; the asker still gets an answer.
            return nfc::Result{{}, nfc::Error{nfc::ErrorKind::Pcsc, failure.what()}};
        }
    };
    request->failed = [](const nfc::Error& error) { return failedResult<nfc::Result>(error); };
    request->describe = [](const std::any& result) { return resultText(std::any_cast<const nfc::Result&>(result)); };
    request->answer = [done = std::move(done)](const std::exception_ptr&, std::any result) {
        done(std::any_cast<nfc::Result>(std::move(result)));
    };
    submit(std::move(request));
}

std::size_t CardQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + (running_ ? 1 : 0);
}

void CardQueue::answerLocked(Request& request, std::exception_ptr failure, std::any result) {
    request.answered = true;
    auto answer = std::move(request.answer);
    request.answer = nullptr;
    request.failed = nullptr;
    answer(std::move(failure), std::move(result));
}

namespace {

// The answer that stands for an error: a result that carries it, or a failure.
template <class Request>
std::pair<std::exception_ptr, std::any> errorAnswer(Request& request, const nfc::Error& error) {
    std::any result = request.failed(error);
    if (result.has_value()) return {nullptr, std::move(result)};
    return {std::make_exception_ptr(std::runtime_error(error.text)), std::any()};
}

}  // namespace

void CardQueue::submit(RequestPtr request) {
    bool wakeDeadlines = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            auto [failure, result] = errorAnswer(*request, serviceStopping());
            answerLocked(*request, failure, std::move(result));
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

void CardQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const RequestPtr& request : jobs_) {
        auto [failure, result] = errorAnswer(*request, serviceStopping());
        answerLocked(*request, failure, std::move(result));
    }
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
    auto [failure, result] = errorAnswer(*running_, serviceStopping());
    answerLocked(*running_, failure, std::move(result));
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
        std::any result;
        try {
            result = request->operation(module_);
        } catch (...) {
            failure = std::current_exception();
        }

        lock.lock();
        const bool late = request->answered;
        if (!late) answerLocked(*request, failure, std::move(result));
        lock.unlock();
        if (late) {
            // Its asker has had the deadline's answer: the result is only told.
            const std::string text = failure ? std::string(texts::kLateFailure) : request->describe(result);
            console_(texts::finishedLate(text));
        }
        // After the answer, still under way: pcscd's end of the replaced
        // context's thread is no part of the answer's time, and a stop waits
        // for this PC/SC call like any other.
        module_.releaseReplaced();
        lock.lock();
        running_.reset();
        finished_.notify_all();
    }
    lock.unlock();
    // The context the operations kept, released on the thread that made it.
    if (const auto& ctx = module_.currentContext()) pcsc_.releaseContext(*ctx);
}

void CardQueue::watchDeadlines() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The earliest deadline of a request not yet answered.
        auto next = Clock::time_point::max();
        for (const RequestPtr& request : jobs_) next = std::min(next, request->deadline);
        if (running_ && !running_->answered) next = std::min(next, running_->deadline);
        // With nothing to watch it still looks again one timeout from now: a
        // request asked for later has its deadline after that, so its submit
        // need not wake this thread.
        if (next == Clock::time_point::max()) next = Clock::now() + timeout_;
        deadlineWatch_ = next;
        if (deadlines_.wait_until(lock, next) == std::cv_status::no_timeout) continue;

        const auto now = Clock::now();
        const nfc::Error error = readerNotAnswering(timeout_);
        if (running_ && !running_->answered && running_->deadline <= now) {
            auto [failure, result] = errorAnswer(*running_, error);
            answerLocked(*running_, failure, std::move(result));
        }
        // A queued request answered here never runs.
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if ((*it)->deadline > now) {
                ++it;
                continue;
            }
            auto [failure, result] = errorAnswer(**it, error);
            answerLocked(**it, failure, std::move(result));
            it = jobs_.erase(it);
        }
        finished_.notify_all();
    }
}

}  // namespace app
