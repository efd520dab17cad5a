#include "app/card_service.hpp"

namespace app {

CardService::CardService(nfc::Pcsc& pcsc, nfc::Sink console, std::string readerPattern)
    : pcsc_(pcsc), module_(pcsc, std::move(console), std::move(readerPattern)), thread_([this] { loop(); }) {}

CardService::~CardService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// (g++ 12 mishandles temporaries with destructors inside a co_await expression, so
// the jobs below are named variables.)
asio::awaitable<nfc::Result> CardService::getNfcId() {
    auto job = [](nfc::CardModule& module) { return module.getNfcId(); };
    co_return co_await run(job);
}

asio::awaitable<nfc::Result> CardService::writeNfcCard(std::string data) {
    auto job = [&data](nfc::CardModule& module) { return module.writeNfcCard(data); };
    co_return co_await run(job);
}

asio::awaitable<nfc::TagRead> CardService::readNfcCard() {
    auto job = [](nfc::CardModule& module) { return module.readNfcCard(); };
    co_return co_await run(job);
}

void CardService::post(std::function<void(nfc::CardModule&)> job) {
    submit([this, job = std::move(job)] { job(module_); });
}

std::size_t CardService::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + running_;
}

void CardService::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void CardService::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = 1;
        }
        job();
        std::lock_guard lock(mutex_);
        running_ = 0;
    }
}

}  // namespace app
