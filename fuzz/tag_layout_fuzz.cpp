// The tag-memory parser: the TLV walk over a Type 2 data area, the /readnfc
// scan with its records, and the write's placement, over any bytes and data
// area size. For every input:
//  - the walk and the scan never look past the data area, ask only for bytes
//    they were not given, and decide once given the whole area;
//  - the scan fed as /readnfc feeds it (as far as it asks, a read at a time)
//    decides as the scan of the whole area does;
//  - a planned write of a URI message, applied page by page to the area,
//    writes only pages of the data area, never changes a byte a control TLV
//    sets apart or a byte before the start, leaves the area reading as the old
//    message, an empty one or the new one after every page, and as the new
//    one at the end; a message the plan refuses is larger than the room it
//    reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "nfc/ndef/ndef.hpp"
#include "nfc/ndef/ndef_parse.hpp"
#include "nfc/ndef/tlv_walk.hpp"
#include "nfc/ndef/write_layout.hpp"

namespace {

bool same(const nfc::Result& a, const nfc::Result& b) { return a.text == b.text && a.error == b.error; }

nfc::Result readArea(const std::vector<std::uint8_t>& area) { return nfc::scanDataArea(area, area.size()).read.result; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t areaSize = std::size_t{in.ConsumeIntegral<std::uint8_t>()} * 8;  // as the container gives it
    const std::string text = in.ConsumeRandomLengthString(600);
    std::vector<std::uint8_t> area = in.ConsumeRemainingBytes<std::uint8_t>();
    area.resize(areaSize, 0x00);

    // The walk: asks for more only past what it was given, within the area.
    for (std::size_t given = 0; given <= areaSize; given += 16) {
        const nfc::TlvWalk walk = nfc::walkTlvs(std::span(area.data(), given), areaSize);
        FUZZ_CHECK(walk.need == 0 || (walk.need > given && walk.need <= areaSize), "the walk asked outside");
        if (walk.need == 0) FUZZ_CHECK(walk.at <= areaSize, "the walk stopped past the area");
    }
    const nfc::TlvWalk walk = nfc::walkTlvs(area, areaSize);
    FUZZ_CHECK(walk.need == 0, "the walk undecided over the whole area");

    // The scan, fed as /readnfc feeds it.
    const nfc::Result whole = readArea(area);
    std::vector<std::uint8_t> have;
    nfc::AreaScan scan;
    for (;;) {
        scan = nfc::scanDataArea(have, areaSize);
        if (scan.need == 0) break;
        FUZZ_CHECK(scan.need > have.size() && scan.need <= areaSize, "the scan asked outside");
        while (have.size() < scan.need) {
            const std::size_t take = std::min<std::size_t>(16, areaSize - have.size());
            have.insert(have.end(), area.begin() + have.size(), area.begin() + have.size() + take);
        }
    }
    FUZZ_CHECK(same(scan.read.result, whole), "the scan decided otherwise when fed a read at a time");

    // The write's plan, applied page by page.
    const std::vector<std::uint8_t> message = nfc::uriMessage(text);
    const nfc::WritePlan plan = nfc::planWrite(message, walk.at, walk.reserved, area, areaSize);
    FUZZ_CHECK(plan.need == 0, "the plan asked for bytes of an area it was given whole");
    if (!plan.fits) {
        FUZZ_CHECK(plan.first.empty() && plan.body.empty(), "a refused plan with writes");
        return 0;
    }
    FUZZ_CHECK(plan.tlvSize <= plan.room, "a plan over its room");
    const std::string uri = "https://" + text;
    const std::vector<std::uint8_t> before = area;
    auto apply = [&](const nfc::PageWrite& write) {
        FUZZ_CHECK(write.page >= 4 && (write.page - 4u) * 4 + 4 <= areaSize, "a write outside the data area");
        std::copy(write.bytes.begin(), write.bytes.end(), area.begin() + (write.page - 4) * 4);
        const nfc::Result now = readArea(area);
        FUZZ_CHECK(same(now, whole) || (!now.error && now.text.empty()) || (!now.error && now.text == uri),
                   "the area read as neither old, empty nor new between two writes");
    };
    for (const nfc::PageWrite& write : plan.first) apply(write);
    for (const nfc::PageWrite& write : plan.body) apply(write);
    for (const nfc::PageWrite& write : plan.check) {
        FUZZ_CHECK(std::equal(write.bytes.begin(), write.bytes.end(), area.begin() + (write.page - 4) * 4),
                   "a checked page does not hold what was written");
    }
    apply(plan.commit);
    const nfc::Result after = readArea(area);
    FUZZ_CHECK(!after.error && after.text == uri, "the planned write does not read as the new message");
    for (std::size_t i = 0; i < areaSize; ++i) {
        if (i < walk.at || nfc::skipReserved(i, walk.reserved) != i) {
            FUZZ_CHECK(area[i] == before[i], "a kept byte changed");
        }
    }
    return 0;
}
