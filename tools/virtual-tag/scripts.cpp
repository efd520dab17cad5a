// The scripted misbehaviour that tests set on the tag.
#include "virtual-tag/tag.hpp"

namespace vtag {

void Tag::setGetDataResponse(std::optional<Bytes> response) {
    std::lock_guard lock(mutex_);
    getDataResponse_ = std::move(response);
}

void Tag::setCapabilityContainer(Page cc) { setPage(3, cc); }

void Tag::refusePage(std::size_t index) {
    std::lock_guard lock(mutex_);
    refused_.insert(index);
}

void Tag::liftAfter(std::size_t n) {
    std::lock_guard lock(mutex_);
    liftAfter_ = n;
}

void Tag::setHook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void Tag::clearScripts() {
    std::lock_guard lock(mutex_);
    getDataResponse_.reset();
    refused_.clear();
    liftAfter_.reset();
    hook_ = nullptr;
}

}  // namespace vtag
