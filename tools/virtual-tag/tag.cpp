#include "virtual-tag/tag.hpp"

#include <algorithm>
#include <stdexcept>

namespace vtag {

namespace {

constexpr std::uint8_t kSw9000[] = {0x90, 0x00};

Bytes sw(std::uint8_t sw1, std::uint8_t sw2) { return {sw1, sw2}; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string toHex(std::span<const std::uint8_t> bytes, std::string_view sep) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * (2 + sep.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += sep;
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

Bytes fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        int d = hexDigit(c);
        if (d < 0) throw std::invalid_argument("not a hexadecimal digit: '" + std::string(1, c) + "'");
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
    return out;
}

std::string_view uriPrefix(std::uint8_t code) {
    static constexpr std::string_view table[] = {
        "", "http://www.", "https://www.", "http://", "https://", "tel:", "mailto:",
        "ftp://anonymous:anonymous@", "ftp://ftp.", "ftps://", "sftp://", "smb://",
        "nfs://", "ftp://", "dav://", "news:", "telnet://", "imap:", "rtsp://", "urn:",
        "pop:", "sip:", "sips:", "tftp:", "btspp://", "btl2cap://", "btgoep://",
        "tcpobex://", "irdaobex://", "file://", "urn:epc:id:", "urn:epc:tag:",
        "urn:epc:pat:", "urn:epc:raw:", "urn:epc:", "urn:nfc:"};
    return code < std::size(table) ? table[code] : std::string_view{};
}

std::optional<UriRecord> decodeUriRecord(std::span<const std::uint8_t> area) {
    std::size_t i = 0;
    while (i < area.size()) {
        std::uint8_t t = area[i++];
        if (t == 0x00) continue;          // NULL TLV
        if (t == 0xFE) return std::nullopt;  // terminator
        if (i >= area.size()) return std::nullopt;
        std::size_t len = area[i++];
        if (len == 0xFF) {
            if (i + 2 > area.size()) return std::nullopt;
            len = std::size_t(area[i]) << 8 | area[i + 1];
            i += 2;
        }
        if (i + len > area.size()) return std::nullopt;
        if (t != 0x03) {  // lock / memory control / proprietary TLV: skip
            i += len;
            continue;
        }
        auto msg = area.subspan(i, len);
        // First record of the message.
        std::size_t r = 0;
        if (msg.size() < 3) return std::nullopt;
        std::uint8_t hdr = msg[r++];
        bool sr = hdr & 0x10, il = hdr & 0x08;
        if ((hdr & 0x07) != 0x01) return std::nullopt;  // TNF well-known
        std::size_t typeLen = msg[r++];
        std::size_t payloadLen = 0;
        if (sr) {
            payloadLen = msg[r++];
        } else {
            if (r + 4 > msg.size()) return std::nullopt;
            payloadLen = std::size_t(msg[r]) << 24 | std::size_t(msg[r + 1]) << 16 |
                         std::size_t(msg[r + 2]) << 8 | msg[r + 3];
            r += 4;
        }
        std::size_t idLen = 0;
        if (il) {
            if (r >= msg.size()) return std::nullopt;
            idLen = msg[r++];
        }
        if (typeLen != 1 || r + 1 + idLen + payloadLen > msg.size()) return std::nullopt;
        if (msg[r] != 0x55) return std::nullopt;  // "U"
        r += 1 + idLen;
        if (payloadLen < 1) return std::nullopt;
        UriRecord rec;
        rec.code = msg[r];
        rec.rest.assign(reinterpret_cast<const char*>(msg.data() + r + 1), payloadLen - 1);
        return rec;
    }
    return std::nullopt;
}

std::optional<std::string> decodeNdefUri(std::span<const std::uint8_t> area) {
    auto rec = decodeUriRecord(area);
    if (!rec) return std::nullopt;
    return rec->uri();
}

Layout layoutOf(TagType type) {
    switch (type) {
        case TagType::Ntag215: return {135, 130, {0xE1, 0x10, 0x3E, 0x00}};
        case TagType::Ntag216: return {231, 226, {0xE1, 0x10, 0x6D, 0x00}};
        case TagType::Ntag213: break;
    }
    return {45, 40, {0xE1, 0x10, 0x12, 0x00}};
}

std::optional<TagType> parseTagType(std::string_view name) {
    if (name == "ntag213") return TagType::Ntag213;
    if (name == "ntag215") return TagType::Ntag215;
    if (name == "ntag216") return TagType::Ntag216;
    return std::nullopt;
}

std::string_view tagTypeName(TagType type) {
    switch (type) {
        case TagType::Ntag215: return "ntag215";
        case TagType::Ntag216: return "ntag216";
        case TagType::Ntag213: break;
    }
    return "ntag213";
}

// ---- Tag -------------------------------------------------------------------

Tag::Tag(Config config) : config_(std::move(config)), layout_(layoutOf(config_.type)) {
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
    pages_.assign(layout_.pages, Page{0, 0, 0, 0});
    const Bytes& u = config_.uid;
    auto at = [&](std::size_t i) -> std::uint8_t { return i < u.size() ? u[i] : 0; };
    // NTAG21x layout for a 7-byte UID: UID0-2 BCC0 | UID3-6 | BCC1 int lock lock
    std::uint8_t bcc0 = 0x88 ^ at(0) ^ at(1) ^ at(2);
    std::uint8_t bcc1 = at(3) ^ at(4) ^ at(5) ^ at(6);
    pages_[0] = {at(0), at(1), at(2), bcc0};
    pages_[1] = {at(3), at(4), at(5), at(6)};
    pages_[2] = {bcc1, 0x48, 0x00, 0x00};
    pages_[3] = layout_.cc;
    pages_[4] = {0x03, 0x00, 0xFE, 0x00};  // empty NDEF message, terminator
    std::size_t c = layout_.firstConfig;
    pages_[c + 0] = {0x00, 0x00, 0x00, 0xBD};  // dynamic lock bytes
    pages_[c + 1] = {0x04, 0x00, 0x00, 0xFF};  // CFG0 (AUTH0 = FF: no protection)
    pages_[c + 2] = {0x00, 0x05, 0x00, 0x00};  // CFG1
    pages_[c + 3] = {0xFF, 0xFF, 0xFF, 0xFF};  // PWD
    pages_[c + 4] = {0x00, 0x00, 0x00, 0x00};  // PACK, RFUI
}

std::optional<Bytes> Tag::transmit(std::span<const std::uint8_t> command) {
    return exchange(command).response;
}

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
            sessionDone = command.size() >= 3 && command[0] == 0xFF && command[1] == 0x00 &&
                          command[2] == 0x52;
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

Bytes Tag::handleLocked(std::span<const std::uint8_t> c) {
    if (c.size() < 4 || c[0] != 0xFF) return sw(0x6A, 0x81);
    const std::uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    switch (ins) {
        case 0xCA: {  // GET DATA
            if (c.size() != 5 || p1 != 0x00 || p2 != 0x00) return sw(0x6A, 0x81);
            if (getDataResponse_) return *getDataResponse_;
            std::size_t le = c[4];
            if (le != 0 && le < config_.uid.size())
                return sw(0x6C, static_cast<std::uint8_t>(config_.uid.size()));
            Bytes r = config_.uid;
            r.insert(r.end(), std::begin(kSw9000), std::end(kSw9000));
            return r;
        }
        case 0xB0: {  // READ BINARY
            if (c.size() != 5) return sw(0x67, 0x00);
            std::size_t page = std::size_t(p1) << 8 | p2;
            if (page >= pages_.size()) return sw(0x6A, 0x82);
            std::size_t le = c[4] == 0 || c[4] > 16 ? 16 : c[4];
            Bytes r;
            for (std::size_t k = 0; k < 4; ++k) {
                const Page& pg = pages_[(page + k) % pages_.size()];
                r.insert(r.end(), pg.begin(), pg.end());
            }
            r.resize(le);
            r.insert(r.end(), std::begin(kSw9000), std::end(kSw9000));
            return r;
        }
        case 0xD6: {  // UPDATE BINARY
            if (c.size() != 9 || c[4] != 0x04) return sw(0x67, 0x00);
            std::size_t page = std::size_t(p1) << 8 | p2;
            if (page >= pages_.size() || page < 2 || refused_.count(page)) return sw(0x63, 0x00);
            pages_[page] = {c[5], c[6], c[7], c[8]};
            dirty_ = true;
            return sw(0x90, 0x00);
        }
        case 0x00:  // reader pseudo-command (FF 00 52 ..)
            if (p1 == 0x52) return sw(0x90, 0x00);
            return sw(0x6A, 0x81);
        default:
            return sw(0x6A, 0x81);
    }
}

void Tag::sessionEnd() { flushChange(); }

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

std::vector<Page> Tag::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

Bytes Tag::memory() const {
    std::lock_guard lock(mutex_);
    Bytes out;
    for (const Page& p : pages_) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Tag::dataArea() const {
    std::lock_guard lock(mutex_);
    return dataAreaLocked();
}

Bytes Tag::dataAreaLocked() const {
    Bytes out;
    for (std::size_t p = 4; p < layout_.firstConfig; ++p)
        out.insert(out.end(), pages_[p].begin(), pages_[p].end());
    return out;
}

std::optional<std::string> Tag::ndefUri() const { return decodeNdefUri(dataArea()); }
std::optional<UriRecord> Tag::uriRecord() const { return decodeUriRecord(dataArea()); }

void Tag::resetMemory() {
    std::lock_guard lock(mutex_);
    initMemoryLocked();
}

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
