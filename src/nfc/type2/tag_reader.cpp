// GET /readnfc's exchanges: the capability container and the data area read
// through the tag memory reader, as far as the NDEF message reaches.
#include "nfc/ndef/ndef_parse.hpp"
#include "nfc/operations.hpp"
#include "nfc/type2/tag_memory.hpp"
#include "nfc/texts.hpp"

#include <algorithm>

namespace nfc {
namespace {

// One READ BINARY answers at most four pages.
constexpr std::size_t kReadSize = 16;

TagRead failed(Error error) { return {RecordKind::Uri, {"", std::move(error)}}; }

}  // namespace

TagRead readTag(CardLink& card, const CardKind& kind) {
    TagMemory memory(card);
    ContainerRead cc = memory.readContainer();
    if (auto problem = containerProblem(cc, kind, texts::readRefused)) return failed(std::move(*problem));
    const std::size_t area = cc.container->area;
    card.print(texts::dataAreaLine(area));

    // The pages are read only as far as the scan asks for, and a read asks for
    // no more than the data area still holds (a multiple of 8 bytes), so that
    // nothing past it is read.
    Bytes data;
    for (;;) {
        AreaScan scan = scanDataArea(data, area);
        if (scan.need == 0) return std::move(scan.read);
        while (data.size() < scan.need) {
            const auto page = static_cast<std::uint16_t>(kDataAreaFirstPage + data.size() / 4);
            MemoryRead read = memory.read(page, std::min(kReadSize, area - data.size()));
            if (read.failure) return failed(std::move(*read.failure));
            if (read.refusal) return failed({ErrorKind::TagRefused, texts::readRefused(page, *read.refusal)});
            data.insert(data.end(), read.data.begin(), read.data.end());
        }
    }
}

}  // namespace nfc
