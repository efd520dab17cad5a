#include "virtual-tag/tag.hpp"

#include "virtual-tag/locks.hpp"

#include <stdexcept>
#include <string>

namespace vtag {

// ---- Tag -------------------------------------------------------------------

Bytes atrOf(TagType type) {
    if (isIso14443Part4(type)) {
        const std::uint8_t historical[] = {0x80};  // the ATS historical byte of NTAG 424 DNA and DESFire EV1
        return iso14443Part4Atr(historical);
    }
    Bytes atr = Config{}.atr;
    const Layout layout = layoutOf(type);
    atr[13] = layout.cardName[0];
    atr[14] = layout.cardName[1];
    // The check byte TCK: the XOR of T0 up to the byte before it.
    atr.back() = 0;
    for (std::size_t i = 1; i + 1 < atr.size(); ++i) atr.back() ^= atr[i];
    return atr;
}

Tag::Tag(Config config) : config_(std::move(config)), layout_(layoutOf(config_.type)) {
    if (config_.lockControl && layout_.lockControl.empty()) {
        throw std::invalid_argument(std::string(tagTypeName(config_.type)) + " has no dynamic lock bytes to name");
    }
    if (isIso14443Part4(config_.type)) {
        Type4Settings settings = config_.type4;
        settings.ndefApplication = config_.type == TagType::Type4;
        type4_.emplace(settings);
        if (config_.atr == Config{}.atr) config_.atr = atrOf(config_.type);
    }
    if (isClassic(config_.type)) {
        const bool fourK = config_.type == TagType::Classic4k;
        if (config_.atr == Config{}.atr) config_.atr = atrOf(config_.type);  // card name 00 01 or 00 02
        classic_.emplace(fourK ? 40 : 16, config_.classicFormat, config_.keySlots, config_.uid);
    }
    initMemoryLocked();
    lastReported_ = decodeNdefUri(dataAreaLocked());
}

Config Tag::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}
Bytes Tag::uid() const {
    std::lock_guard lock(mutex_);
    return config_.uid;
}
Bytes Tag::atr() const {
    std::lock_guard lock(mutex_);
    return config_.atr;
}

void Tag::initMemoryLocked() {
    if (classic_) {
        classic_->format();
        return;
    }
    pages_.assign(layout_.pages, Page{0, 0, 0, 0});
    const Bytes& u = config_.uid;
    auto at = [&](std::size_t i) -> std::uint8_t { return i < u.size() ? u[i] : 0; };
    // NTAG21x layout for a 7-byte UID: UID0-2 BCC0 | UID3-6 | BCC1 int lock lock
    std::uint8_t bcc0 = 0x88 ^ at(0) ^ at(1) ^ at(2);
    std::uint8_t bcc1 = at(3) ^ at(4) ^ at(5) ^ at(6);
    pages_[0] = {at(0), at(1), at(2), bcc0};
    pages_[1] = {at(3), at(4), at(5), at(6)};
    pages_[2] = {bcc1, 0x48, 0x00, 0x00};
    for (std::size_t i = 0; i < layout_.config.size(); ++i) pages_[layout_.firstConfig + i] = layout_.config[i];
    // Page 3 and the data area stay 00 where the chip leaves the factory so.
    if (layout_.factoryFormatted || config_.nfcFormat || config_.lockControl) {
        pages_[3] = layout_.cc;
        // The data area: [Lock Control TLV,] empty NDEF message, terminator.
        Bytes area;
        if (config_.lockControl) area = layout_.lockControl;
        area.insert(area.end(), {0x03, 0x00, 0xFE});
        for (std::size_t i = 0; i < area.size(); ++i) pages_[4 + i / 4][i % 4] = area[i];
    }
    if (type4_) type4_->reset();
    activated_ = pages_;
}

std::optional<Bytes> Tag::transmit(std::span<const std::uint8_t> command) { return exchange(command).response; }

Reply Tag::exchange(std::span<const std::uint8_t> command) {
    Exchange ex;
    ex.command.assign(command.begin(), command.end());
    ex.at = std::chrono::steady_clock::now();
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        if (liftAfter_ && *liftAfter_ == 0) {
            liftAfter_.reset();
            ex.dropped = true;
        } else {
            if (liftAfter_ && --*liftAfter_ == 0) {
                liftAfter_.reset();
                ex.liftedAfter = true;
            }
            hook = hook_;
        }
    }
    // The hook runs outside the lock, so it may call the tag.
    std::optional<Bytes> hooked;
    if (!ex.dropped && hook) hooked = hook(command);
    bool sessionDone = false;
    std::function<void(const Exchange&)> cb;
    {
        std::lock_guard lock(mutex_);
        if (!ex.dropped) {
            ex.response = hooked ? *hooked : handleLocked(command);
            sessionDone = command.size() >= 3 && command[0] == 0xFF && command[1] == 0x00 && command[2] == 0x52;
        }
        log_.push_back(ex);
        cb = onExchange_;
    }
    logChanged_.notify_all();
    if (cb) cb(ex);
    if (sessionDone) flushChange();
    Reply reply;
    if (!ex.dropped) reply.response = ex.response;
    reply.lift = ex.dropped || ex.liftedAfter;
    return reply;
}

void Tag::sessionEnd() {
    {
        // A power-off or reset deselects the card's application and file; a
        // Classic card ends its authentication.
        std::lock_guard lock(mutex_);
        if (type4_) type4_->deselect();
        if (classic_) classic_->endSession();
        activated_ = pages_;
    }
    flushChange();
}

void Tag::activate() {
    std::lock_guard lock(mutex_);
    activated_ = pages_;
}

void Tag::flushChange() {
    std::function<void(const std::optional<std::string>&)> cb;
    std::optional<std::string> uri;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return;
        dirty_ = false;
        uri = decodeNdefUri(dataAreaLocked());
        if (uri == lastReported_) return;
        lastReported_ = uri;
        cb = onChange_;
    }
    if (cb) cb(uri);
}

std::size_t Tag::pageCount() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

Page Tag::page(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return pages_.at(index);
}

void Tag::setPage(std::size_t index, Page value) {
    std::lock_guard lock(mutex_);
    pages_.at(index) = value;
}

bool Tag::pageLocked(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= pages_.size()) throw std::out_of_range("no page " + std::to_string(index));
    return !type4_ && !classic_ && vtag::pageLocked(layout_.locks, pages_, activated_, index);
}

std::vector<std::size_t> Tag::lockedPages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> locked;
    if (type4_ || classic_) return locked;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (vtag::pageLocked(layout_.locks, pages_, activated_, i)) locked.push_back(i);
    }
    return locked;
}

std::vector<Page> Tag::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

Bytes Tag::memory() const {
    std::lock_guard lock(mutex_);
    if (classic_) return classic_->memory();
    Bytes out;
    for (const Page& p : pages_) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Tag::dataArea() const {
    std::lock_guard lock(mutex_);
    return dataAreaLocked();
}

Bytes Tag::dataAreaLocked() const {
    if (type4_) return type4_->messageAsDataArea();
    if (classic_) return classic_->dataArea();
    Bytes out;
    for (std::size_t p = 4; p < layout_.firstConfig; ++p) out.insert(out.end(), pages_[p].begin(), pages_[p].end());
    return out;
}

std::optional<std::string> Tag::ndefUri() const { return decodeNdefUri(dataArea()); }
std::optional<UriRecord> Tag::uriRecord() const { return decodeUriRecord(dataArea()); }

Bytes Tag::ndefFile() const {
    std::lock_guard lock(mutex_);
    return type4_ ? type4_->ndefFile() : Bytes{};
}

void Tag::setNdefFile(Bytes bytes) {
    std::lock_guard lock(mutex_);
    if (type4_) type4_->setNdefFile(std::move(bytes));
}

Bytes Tag::type4Container() const {
    std::lock_guard lock(mutex_);
    return type4_ ? type4_->container() : Bytes{};
}

void Tag::resetMemory() {
    std::lock_guard lock(mutex_);
    initMemoryLocked();
}

std::size_t Tag::blockCount() const {
    std::lock_guard lock(mutex_);
    return classic_ ? classic_->blockCount() : 0;
}

Block Tag::block(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (!classic_) throw std::out_of_range("not a MIFARE Classic card");
    return classic_->block(index);
}

void Tag::setBlock(std::size_t index, Block value) {
    std::lock_guard lock(mutex_);
    if (!classic_) throw std::out_of_range("not a MIFARE Classic card");
    classic_->setBlock(index, value);
}

std::size_t Tag::nonVolatileKeyLoads() const {
    std::lock_guard lock(mutex_);
    return classic_ ? classic_->nonVolatileLoads() : 0;
}

std::vector<Exchange> Tag::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t Tag::apduCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void Tag::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

bool Tag::waitForApdus(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return logChanged_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void Tag::onExchange(std::function<void(const Exchange&)> callback) {
    std::lock_guard lock(mutex_);
    onExchange_ = std::move(callback);
}

void Tag::onChange(std::function<void(const std::optional<std::string>&)> callback) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(callback);
}

}  // namespace vtag
