#include "nfc/process_module.hpp"

#include "nfc/pcsc_library.hpp"

#include <atomic>
#include <mutex>

namespace nfc {
namespace {

std::mutex loading;
std::atomic<CardModule*> instance{nullptr};

}  // namespace

CardModule* processModule() {
    return instance.load(std::memory_order_acquire);
}

std::optional<std::string> LoadPcsc() {
    std::lock_guard guard(loading);
    if (instance.load(std::memory_order_acquire) != nullptr) return std::nullopt;
    PcscApi api;
    if (auto error = loadPcscApi(kPcscLibraryName, api)) return error;
    // Both live until the process ends.
    auto* library = new PcscLibrary(api);
    instance.store(new CardModule(*library, stdoutSink()), std::memory_order_release);
    return std::nullopt;
}

}  // namespace nfc
