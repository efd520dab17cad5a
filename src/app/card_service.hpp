// The card service: the card module and the one thread its operations run on.
// Operations run one at a time, in the order they were asked for; the coroutine
// that asks waits without holding an I/O thread and resumes on its own executor.
// A failure that unwinds out of an operation is rethrown in the coroutine that
// asked, where the recovery middleware meets it like any failure of a step.
#pragma once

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
#include "nfc/card_module.hpp"

namespace app {

namespace asio = boost::asio;

class CardService {
public:
    // `readerPattern` picks the reader of every card operation (see
    // nfc::chooseReader); empty: the first reader listed.
    CardService(nfc::Pcsc& pcsc, nfc::Sink console, std::string readerPattern = {});
    // Operations already asked for still run; then the card thread ends.
    ~CardService();
    CardService(const CardService&) = delete;
    CardService& operator=(const CardService&) = delete;

    asio::awaitable<nfc::Result> getNfcId();
    asio::awaitable<nfc::Result> writeNfcCard(std::string data);
    asio::awaitable<nfc::TagRead> readNfcCard();

    // The part of a reader's name the operations choose their reader by; it
    // does not change after construction, so any thread may read it.
    const std::string& readerPattern() const { return module_.readerPattern(); }
    // The PC/SC service under the module, for jobs that ask it something
    // without a card cycle (the reader list of GET /status).
    nfc::Pcsc& pcsc() const { return pcsc_; }

    // Runs job(module) on the card thread after every job asked for before it.
    template <class F>
    asio::awaitable<std::invoke_result_t<F, nfc::CardModule&>> run(F job);

    // Runs job(module) on the card thread after every job asked for before it,
    // without waiting for it: for callers that are not coroutines. The job
    // keeps its failures to itself (one that unwinds out of it ends the process).
    void post(std::function<void(nfc::CardModule&)> job);

    // Operations asked for and not yet finished.
    std::size_t pending() const;

private:
    void submit(std::function<void()> job);
    void loop();

    nfc::Pcsc& pcsc_;
    nfc::CardModule module_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything it uses exists
};

template <class F>
asio::awaitable<std::invoke_result_t<F, nfc::CardModule&>> CardService::run(F job) {
    using R = std::invoke_result_t<F, nfc::CardModule&>;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [this, job = std::move(job)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            submit([this, job = std::move(job), resume, work, executor]() mutable {
                auto result = std::make_shared<R>();
                std::exception_ptr failure;
                try {
                    *result = job(module_);
                } catch (...) {
                    failure = std::current_exception();
                }
                asio::post(executor, [resume, failure, result, work] { (*resume)(failure, std::move(*result)); });
            });
        },
        asio::use_awaitable);
}

}  // namespace app
