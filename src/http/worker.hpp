// A dedicated thread for blocking work: jobs run one after another in the order they
// were submitted, and the awaiting coroutine resumes on its own executor. The I/O
// threads stay free while a job waits or runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "http/asio.hpp"

namespace http {

class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    template <class F>
    asio::awaitable<std::invoke_result_t<F>> run(F job) {
        using R = std::invoke_result_t<F>;
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
            [this, job = std::move(job)](auto handler) mutable {
                auto executor = asio::get_associated_executor(handler);
                auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
                auto resume = std::make_shared<decltype(handler)>(std::move(handler));
                submit([job = std::move(job), resume, work, executor]() mutable {
                    auto result = std::make_shared<R>(job());
                    asio::post(executor, [resume, result, work] { (*resume)(std::move(*result)); });
                });
            },
            asio::use_awaitable);
    }

private:
    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace http
