// ndef-loop: the bare PC/SC read of a whole NDEF message from a Type 2 tag,
// beside nfc-bridge's GET /ndef reading the same message, as bench/ndef-vs-pcsc
// runs them.
//
//   ndef-loop --tag-log FILE [--count N] [--warmup N] [--bytes N] [--service-port P]
//
// First it puts a message of --bytes bytes (default 320: a URI, a JSON MIME
// and a Text record) on the tag with UPDATE BINARY, as an NDEF Message TLV
// from the data area's first byte, and the Terminator TLV after it.
//
// One iteration of the loop is the fewest exchanges that read that message,
// inside the PC/SC calls of one operation of the service (card_cycle.hpp):
//   GET DATA FF CA 00 00 00                 the UID, as GET /ndef gives it
//   READ BINARY FF B0 00 03 10              the capability container, which
//                                           brings pages 4 to 6: the TLV's T and L
//   READ BINARY FF B0 00 p 10, p = 7, 11, ...  while p is not past the page of
//                                           the TLV's last byte (from L)
// and the message read must be the one written. With --service-port the same
// is asked of nfc-bridge (GET /ndef over one keep-alive connection, its answer
// checked byte for byte), alternating with the loop operation by operation
// (the order swapped every pair), with GET /nothing over a second connection
// in the same rotation: the HTTP round trip, as in pcsc-loop.
//
// --tag-log is the virtual tag's log (not --quiet): it prints each command
// before answering it, so the commands it logged while one operation ran are
// that operation's, read once the operation is over (outside its timing).
//
// Prints the timings as pcsc-loop does (pcsc-loop-ndef, service-ndef,
// service-nothing), then what the commands show (320 bytes on an NTAG215):
//   apdus-loop median=22 min=22 max=22 differing=0      APDUs per operation;
//   apdus-service median=23 min=23 max=23 differing=0   differing: operations whose
//                                                       commands are not the first's
//   message bytes=320 written_pages=4-85 last_page=84 area=496 capacity=492
//   exchanges-loop: GET DATA, READ 3, 7, ..., 83 (21)   the first operation's commands
//   exchanges-service: GET DATA, READ 3, READ 4, 8, ..., 84 (21)
//   service-reads-beyond: none                          READs starting past last_page
//   service-pages-read-twice: 4-6
//   service-pages-only: 87                              pages only the service's READs brought
//   loop-pages-only: none
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/arguments.hpp"
#include "http-client/http_client.hpp"
#include "measure.hpp"
#include "ndef/card_cycle.hpp"
#include "ndef/exchanges.hpp"
#include "ndef/message.hpp"
#include "ndef/tag_log.hpp"
#include "requests.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Bytes;
using bench::CardFailure;
using bench::Command;

constexpr std::size_t kReadBytes = 16;  // one READ BINARY: four pages
constexpr std::size_t kContainerPage = 3;

std::array<std::uint8_t, 5> readCommand(std::size_t page) {
    return {0xFF, 0xB0, 0x00, static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(kReadBytes)};
}

constexpr std::array<std::uint8_t, 5> kGetData{0xFF, 0xCA, 0x00, 0x00, 0x00};

struct TagFacts {
    std::string serialNumber;  // "04:a2:..."
    std::size_t area = 0;      // the data area's bytes, from the container
};

std::string serialNumberOf(std::span<const std::uint8_t> uid) {
    std::string out;
    char pair[4];
    for (std::uint8_t b : uid) {
        std::snprintf(pair, sizeof pair, out.empty() ? "%02x" : ":%02x", b);
        out += pair;
    }
    return out;
}

// Writes the message's TLV from page 4, padded to whole pages.
TagFacts putMessage(const Bytes& message, std::vector<std::uint8_t>& answer) {
    bench::CardCycle card(answer);
    TagFacts facts;
    facts.serialNumber = serialNumberOf(card.transmit(kGetData));
    const auto container = card.transmit(readCommand(kContainerPage));
    if (container.size() < 4 || container[0] != 0xE1) throw CardFailure{"page 3 holds no NFC capability container"};
    facts.area = std::size_t{container[2]} * 8;
    const Bytes tlv = bench::messageTlv(message);
    if (tlv.size() > facts.area) {
        throw CardFailure{"the message's TLVs take " + std::to_string(tlv.size()) + " bytes, the data area holds " +
                          std::to_string(facts.area)};
    }
    for (std::size_t at = 0; at < tlv.size(); at += bench::kPageBytes) {
        std::array<std::uint8_t, 9> update{
            0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(bench::kFirstDataPage + at / bench::kPageBytes), 0x04};
        for (std::size_t k = 0; k < bench::kPageBytes && at + k < tlv.size(); ++k) update[5 + k] = tlv[at + k];
        card.transmit(update);
    }
    return facts;
}

// The loop's operation: the UID, the container with the TLV's start, the
// pages up to the TLV's last byte. Returns the message's bytes.
Bytes readMessage(std::vector<std::uint8_t>& answer) {
    bench::CardCycle card(answer);
    card.transmit(kGetData);
    const auto container = card.transmit(readCommand(kContainerPage));
    if (container.size() != kReadBytes || container[0] != 0xE1) throw CardFailure{"page 3 read wrong"};
    Bytes data(container.begin() + bench::kPageBytes, container.end());
    if (data[0] != 0x03) throw CardFailure{"the data area does not start with the NDEF Message TLV"};
    const bool longLength = data[1] == 0xFF;
    const std::size_t head = longLength ? 4 : 2;
    const std::size_t length = longLength ? (std::size_t{data[2]} << 8 | data[3]) : data[1];
    const std::size_t lastPage = bench::kFirstDataPage + (head + length - 1) / bench::kPageBytes;
    for (std::size_t page = kContainerPage + kReadBytes / bench::kPageBytes; page <= lastPage;
         page += kReadBytes / bench::kPageBytes) {
        const auto pages = card.transmit(readCommand(page));
        if (pages.size() != kReadBytes) throw CardFailure{"READ of page " + std::to_string(page) + " gave too little"};
        data.insert(data.end(), pages.begin(), pages.end());
    }
    return {data.begin() + static_cast<std::ptrdiff_t>(head),
            data.begin() + static_cast<std::ptrdiff_t>(head + length)};
}

struct Counted {
    std::size_t median = 0, min = 0, max = 0, differing = 0;
};

// APDUs per operation, and how many operations sent other commands than the first.
Counted countOf(const std::vector<std::vector<Command>>& ops) {
    Counted c;
    if (ops.empty()) return c;
    std::vector<std::size_t> sizes;
    for (const auto& op : ops) {
        sizes.push_back(op.size());
        if (op != ops.front()) ++c.differing;
    }
    std::sort(sizes.begin(), sizes.end());
    c.median = sizes[sizes.size() / 2];
    c.min = sizes.front();
    c.max = sizes.back();
    return c;
}

void printCounted(const char* name, const Counted& c) {
    std::printf("%s median=%zu min=%zu max=%zu differing=%zu\n", name, c.median, c.min, c.max, c.differing);
}

}  // namespace

// A failure that escapes aborts the loop, which the bench script reports as the
// loop failing; there is no figure to print then.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    auto args =
        bench::Arguments::parse(argc, argv, 1, {"--count", "--warmup", "--bytes", "--service-port", "--tag-log"});
    if (!args || args->text("--tag-log", "").empty()) {
        std::fprintf(stderr,
                     "usage: ndef-loop --tag-log FILE [--count N] [--warmup N] [--bytes N] [--service-port P]\n");
        return 2;
    }
    const long count = args->number("--count", 1000);
    const long warmup = args->number("--warmup", 20);
    const long servicePort = args->number("--service-port", 0);
    const std::optional<Bytes> message = bench::benchMessage(static_cast<std::size_t>(args->number("--bytes", 320)));
    if (!message || count < 1 || warmup < 0) {
        std::fprintf(stderr, "ndef-loop: --bytes must be 90 to 65535, --count at least 1\n");
        return 2;
    }
    std::optional<bench::TagLog> log = bench::TagLog::open(args->text("--tag-log", ""));
    if (!log) {
        std::fprintf(stderr, "ndef-loop: cannot read the tag's log %s\n", args->text("--tag-log", "").c_str());
        return 1;
    }
    std::vector<std::uint8_t> answer(65548);

    std::optional<httpc::HttpClient> service, floor;
    std::string request, expected, nothing;
    TagFacts facts;
    try {
        facts = putMessage(*message, answer);
        log->next();
        if (servicePort > 0) {
            service.emplace(static_cast<std::uint16_t>(servicePort), "127.0.0.1");
            service->connect();
            floor.emplace(static_cast<std::uint16_t>(servicePort), "127.0.0.1");
            floor->connect();
            request = bench::getRequest("/ndef", service->hostHeader());
            nothing = bench::getRequest("/nothing", floor->hostHeader());
            expected = bench::ndefAnswer(*message, bench::capacityOf(facts.area), facts.serialNumber);
        }
    } catch (const CardFailure& f) {
        std::fprintf(stderr, "ndef-loop: putting the message on the tag failed: %s\n", f.text.c_str());
        return 1;
    } catch (const httpc::HttpError& e) {
        std::fprintf(stderr, "ndef-loop: the service: %s\n", e.what());
        return 1;
    }

    auto loopOnce = [&] {
        if (readMessage(answer) != *message) throw CardFailure{"the loop read another message"};
    };
    auto serviceOnce = [&] {
        httpc::HttpResponse res = service->exchange(request);
        if (res.status != 200 || res.body != expected)
            throw CardFailure{"service answered " + std::to_string(res.status) + " " + res.body};
    };
    auto floorOnce = [&] {
        httpc::HttpResponse res = floor->exchange(nothing);
        if (res.status != 404) throw CardFailure{"service answered GET /nothing " + std::to_string(res.status)};
    };
    auto timed = [](auto&& op) {
        auto t0 = Clock::now();
        op();
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };

    std::vector<double> us, svc, http;
    std::vector<std::vector<Command>> loopOps, serviceOps;
    // Each operation's commands, read after it (and outside its timing).
    auto loopStep = [&] {
        us.push_back(timed(loopOnce));
        loopOps.push_back(log->next());
    };
    auto serviceStep = [&] {
        svc.push_back(timed(serviceOnce));
        serviceOps.push_back(log->next());
    };
    auto floorStep = [&] {
        http.push_back(timed(floorOnce));
        if (!log->next().empty()) throw CardFailure{"the tag got commands during GET /nothing"};
    };
    try {
        for (long i = 0; i < warmup; ++i) {
            loopOnce();
            if (service) {
                serviceOnce();
                floorOnce();
            }
        }
        log->next();
        for (long i = 0; i < count; ++i) {
            if (!service) {
                loopStep();
            } else if (i % 2 == 0) {
                loopStep();
                serviceStep();
                floorStep();
            } else {
                floorStep();
                serviceStep();
                loopStep();
            }
        }
    } catch (const CardFailure& f) {
        std::fprintf(stderr, "ndef-loop: iteration %zu failed: %s\n", us.size(), f.text.c_str());
        return 1;
    } catch (const httpc::HttpError& e) {
        std::fprintf(stderr, "ndef-loop: iteration %zu: the service: %s\n", us.size(), e.what());
        return 1;
    }

    std::printf("%s\n", bench::describe("pcsc-loop-ndef", bench::summarize(us)).c_str());
    if (service) {
        std::printf("%s\n", bench::describe("service-ndef", bench::summarize(svc)).c_str());
        std::printf("%s\n", bench::describe("service-nothing", bench::summarize(http)).c_str());
    }
    printCounted("apdus-loop", countOf(loopOps));
    if (service) printCounted("apdus-service", countOf(serviceOps));

    const std::size_t lastPage = bench::lastMessagePage(*message);
    const std::size_t tlvPages = (bench::messageTlv(*message).size() + bench::kPageBytes - 1) / bench::kPageBytes;
    std::printf("message bytes=%zu written_pages=%zu-%zu last_page=%zu area=%zu capacity=%zu\n", message->size(),
                bench::kFirstDataPage, bench::kFirstDataPage + tlvPages - 1, lastPage, facts.area,
                bench::capacityOf(facts.area));
    std::printf("exchanges-loop: %s\n", bench::describeCommands(loopOps.front()).c_str());
    if (service) {
        const bench::PageReads loopReads = bench::pageReads(loopOps.front());
        const bench::PageReads serviceReads = bench::pageReads(serviceOps.front());
        std::printf("exchanges-service: %s\n", bench::describeCommands(serviceOps.front()).c_str());
        std::printf("service-reads-beyond: %s\n",
                    bench::pageRanges(bench::startsBeyond(serviceReads, lastPage)).c_str());
        std::printf("service-pages-read-twice: %s\n", bench::pageRanges(bench::pagesReadTwice(serviceReads)).c_str());
        std::printf("service-pages-only: %s\n", bench::pageRanges(bench::pagesNotIn(serviceReads, loopReads)).c_str());
        std::printf("loop-pages-only: %s\n", bench::pageRanges(bench::pagesNotIn(loopReads, serviceReads)).c_str());
    }
    return 0;
}
