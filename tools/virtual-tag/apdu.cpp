// The tag's answers to the storage-card commands, as the reader passes them.
#include "virtual-tag/tag.hpp"

#include "virtual-tag/locks.hpp"

#include <algorithm>

namespace vtag {
namespace {

constexpr std::uint8_t kSw9000[] = {0x90, 0x00};

Bytes sw(std::uint8_t sw1, std::uint8_t sw2) { return {sw1, sw2}; }

}  // namespace

Bytes Tag::handleLocked(std::span<const std::uint8_t> c) {
    if (type4_ && (c.empty() || c[0] != 0xFF)) {
        Bytes r = type4_->handle(c);
        if (c.size() > 1 && c[1] == 0xD6 && r == Bytes{0x90, 0x00}) dirty_ = true;
        return r;
    }
    // The reader's storage-card commands find no pages on an ISO 14443-4 card.
    if (type4_ && c.size() > 1 && (c[1] == 0xB0 || c[1] == 0xD6)) return sw(0x6A, 0x81);
    if (c.size() < 4 || c[0] != 0xFF) return sw(0x6A, 0x81);
    if (classic_) {
        // Block access and the key commands are the card's (classic.cpp);
        // GET DATA and the reader command are answered as for every tag.
        bool wrote = false;
        if (std::optional<Bytes> answer = classic_->handle(c, wrote)) {
            dirty_ = dirty_ || wrote;
            return *answer;
        }
        if (c[1] != 0xCA && c[1] != 0x00) return sw(0x6A, 0x81);
    }
    const std::uint8_t ins = c[1], p1 = c[2], p2 = c[3];
    switch (ins) {
        case 0xCA: {  // GET DATA
            if (c.size() != 5 || p1 != 0x00 || p2 != 0x00) return sw(0x6A, 0x81);
            if (getDataResponse_) return *getDataResponse_;
            std::size_t le = c[4];
            if (le != 0 && le < config_.uid.size()) return sw(0x6C, static_cast<std::uint8_t>(config_.uid.size()));
            Bytes r = config_.uid;
            r.insert(r.end(), std::begin(kSw9000), std::end(kSw9000));
            return r;
        }
        case 0xB0: {  // READ BINARY, as the reader in front of the tag passes it on
            if (c.size() != 5) return sw(0x67, 0x00);
            std::size_t page = std::size_t(p1) << 8 | p2;
            // A start the chip's READ does not take (beyond the tag, or the
            // Ultralight C's key pages) is NAKed.
            if (page >= layout_.readable) return sw(0x6A, 0x82);
            std::size_t le = c[4] == 0 || c[4] > 16 ? 16 : c[4];
            std::size_t count = 4;  // the tag's READ: four pages, rolling over past the last
            switch (config_.reader) {
                case ReaderBehaviour::Standard: break;
                case ReaderBehaviour::OnePagePerRead:
                    // The reader gives the one page addressed, whatever Le asks.
                    count = 1;
                    le = 4;
                    break;
                case ReaderBehaviour::PageLengthOnly:
                    // The reader takes Le 04 (one page) and nothing else.
                    if (c[4] != 0x04) return sw(0x67, 0x00);
                    break;
            }
            Bytes r;
            for (std::size_t k = 0; k < count; ++k) {
                const Page& pg = pages_[(page + k) % layout_.readable];
                r.insert(r.end(), pg.begin(), pg.end());
            }
            r.resize(le);
            r.insert(r.end(), std::begin(kSw9000), std::end(kSw9000));
            return r;
        }
        case 0xD6: {  // UPDATE BINARY
            if (c.size() != 9 || c[4] != 0x04) return sw(0x67, 0x00);
            std::size_t page = std::size_t(p1) << 8 | p2;
            if (page >= pages_.size() || refused_.count(page)) return sw(0x63, 0x00);
            // The chip NAKs a page it keeps read-only; the reader answers the
            // failed WRITE as any failed operation (ACS ACR122U API, Update
            // Binary Blocks: 63 00 "The operation is failed").
            const std::optional<Page> written =
                pageAfterWrite(layout_.locks, pages_, activated_, page, {c[5], c[6], c[7], c[8]});
            if (!written) return sw(0x63, 0x00);
            pages_[page] = *written;
            dirty_ = true;
            return sw(0x90, 0x00);
        }
        case 0x00:  // reader pseudo-command (FF 00 52 ..)
            if (p1 == 0x52) return sw(0x90, 0x00);
            return sw(0x6A, 0x81);
        default: return sw(0x6A, 0x81);
    }
}

}  // namespace vtag
