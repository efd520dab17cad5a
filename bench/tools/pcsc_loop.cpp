// pcsc-loop: the PC/SC exchanges of one card operation of nfc-bridge, run
// directly against pcscd in a loop, as the reference of the card benchmark.
//
//   pcsc-loop uid   [--count N] [--warmup N] [--service-port P]
//   pcsc-loop write [--count N] [--warmup N] [--bytes N] [--service-port P]
//   pcsc-loop wait-card [--timeout-ms N]
//
// One iteration is what the service does for one request, less the HTTP and
// console work: establish a context, list the readers (length, then names),
// connect exclusively (T=0 or T=1) to the first reader, query the status
// (129-character reader buffer, 33-byte ATR buffer), then
//   uid:   GET DATA FF CA 00 00 00
//   write: READ BINARY FF B0 00 03 10 (capability container), UPDATE BINARY
//          FF D6 00 p 04 of page 4 with the TLV length 00 and of each later page
//          of the NDEF URI message of a text of --bytes bytes (default 100),
//          READ BINARY FF B0 00 p 10 of those pages four at a time, page 4 with
//          the real length, its read, then FF 00 52 FF FF
// and disconnect with SCARD_RESET_CARD and release the context. Every
// exchange must succeed and answer 90 00. Prints one line of figures:
//   pcsc-loop-uid count=1000 median_us=... p90_us=... p99_us=... max_us=... mean_us=... min_us=...
//
// With --service-port, the same operation is also asked of nfc-bridge on that
// port (GET /getnfcid, or POST /writenfc with data=<the same text>) over one
// keep-alive connection, alternating with the loop's operations one by one (the
// order swapped every pair), so that both sides meet the same machine load;
// every answer is checked. A second line gives the service's figures:
//   service-uid count=1000 median_us=... ...
// and a third the service's GET /nothing (its 404, no card work) over a second
// keep-alive connection, in the same rotation: the HTTP round trip between two
// processes on this machine, the share of the service's figure that any HTTP
// service has and an in-process loop has not:
//   service-nothing count=1000 median_us=... ...
#include <winscard.h>

#include <chrono>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http-client/http_client.hpp"
#include "measure.hpp"
#include "requests.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Failure {
    std::string text;
};

void check(LONG rc, const char* what) {
    if (rc != SCARD_S_SUCCESS) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s: %s (0x%lx)", what, pcsc_stringify_error(rc),
                      static_cast<unsigned long>(rc));
        throw Failure{buf};
    }
}

// The page writes and reads of the text's NDEF URI message, in the service's
// order: page 4 with length 00, the later pages, their reads, page 4, its read.
std::vector<std::vector<std::uint8_t>> pageCommands(const std::string& text) {
    std::vector<std::uint8_t> ndef{0x03, static_cast<std::uint8_t>(text.size() + 5), 0xD1,
                                   0x01, static_cast<std::uint8_t>(text.size() + 1), 0x55,
                                   0x04};
    ndef.insert(ndef.end(), text.begin(), text.end());
    ndef.push_back(0xFE);
    std::vector<std::vector<std::uint8_t>> pages;
    for (std::size_t i = 0; i * 4 < ndef.size(); ++i) {
        std::vector<std::uint8_t> cmd{0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(i + 4), 0x04};
        for (std::size_t k = 0; k < 4; ++k) cmd.push_back(i * 4 + k < ndef.size() ? ndef[i * 4 + k] : 0x00);
        pages.push_back(cmd);
    }
    auto read = [](std::size_t page) {
        return std::vector<std::uint8_t>{0xFF, 0xB0, 0x00, static_cast<std::uint8_t>(page), 0x10};
    };
    std::vector<std::vector<std::uint8_t>> cmds{pages[0]};
    cmds[0][6] = 0x00;
    cmds.insert(cmds.end(), pages.begin() + 1, pages.end());
    for (std::size_t p = 5; p < 4 + pages.size(); p += 4) cmds.push_back(read(p));
    cmds.push_back(pages[0]);
    cmds.push_back(read(4));
    return cmds;
}

class Loop {
public:
    explicit Loop(bool write, std::size_t bytes) : write_(write) {
        text_ = "bench.example/";
        while (text_.size() < bytes) text_ += static_cast<char>('a' + text_.size() % 26);
        text_.resize(bytes);
        pages_ = pageCommands(text_);
        rsp_.resize(65548);
    }

    const std::string& text() const { return text_; }

    void once() {
        SCARDCONTEXT ctx = 0;
        check(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), "SCardEstablishContext");
        struct Release {
            SCARDCONTEXT c;
            ~Release() { SCardReleaseContext(c); }
        } release{ctx};

        DWORD length = 0;
        check(SCardListReaders(ctx, nullptr, nullptr, &length), "SCardListReaders (length)");
        std::string names(length, '\0');
        check(SCardListReaders(ctx, nullptr, names.data(), &length), "SCardListReaders");
        std::string reader = names.c_str();
        if (reader.empty()) throw Failure{"no reader"};

        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        check(SCardConnect(ctx, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                           &protocol),
              "SCardConnect");
        struct Disconnect {
            SCARDHANDLE h;
            ~Disconnect() { SCardDisconnect(h, SCARD_RESET_CARD); }
        } disconnect{card};

        char readerName[129];
        DWORD readerLength = sizeof readerName;
        std::uint8_t atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        DWORD state = 0, active = 0;
        check(SCardStatus(card, readerName, &readerLength, &state, &active, atr, &atrLength), "SCardStatus");

        const SCARD_IO_REQUEST* send = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        auto transmit = [&](const std::uint8_t* cmd, std::size_t n) {
            DWORD got = static_cast<DWORD>(rsp_.size());
            check(SCardTransmit(card, send, cmd, static_cast<DWORD>(n), nullptr, rsp_.data(), &got), "SCardTransmit");
            if (got < 2 || rsp_[got - 2] != 0x90 || rsp_[got - 1] != 0x00) throw Failure{"card refused a command"};
        };
        if (!write_) {
            static const std::uint8_t getData[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
            transmit(getData, sizeof getData);
            return;
        }
        static const std::uint8_t readCc[] = {0xFF, 0xB0, 0x00, 0x03, 0x10};
        transmit(readCc, sizeof readCc);
        for (const auto& cmd : pages_) transmit(cmd.data(), cmd.size());
        static const std::uint8_t closing[] = {0xFF, 0x00, 0x52, 0xFF, 0xFF};
        transmit(closing, sizeof closing);
    }

private:
    bool write_;
    std::string text_;
    std::vector<std::vector<std::uint8_t>> pages_;
    std::vector<std::uint8_t> rsp_;
};

bool cardPresent() {
    SCARDCONTEXT ctx = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) return false;
    bool present = false;
    DWORD length = 0;
    if (SCardListReaders(ctx, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 1) {
        std::string names(length, '\0');
        if (SCardListReaders(ctx, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
            SCARD_READERSTATE rs{};
            rs.szReader = names.c_str();
            rs.dwCurrentState = SCARD_STATE_UNAWARE;
            if (SCardGetStatusChange(ctx, 0, &rs, 1) == SCARD_S_SUCCESS)
                present = (rs.dwEventState & SCARD_STATE_PRESENT) != 0;
        }
    }
    SCardReleaseContext(ctx);
    return present;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pcsc-loop uid|write [--count N] [--warmup N] [--bytes N] | wait-card [--timeout-ms N]\n");
    return 2;
}

}  // namespace

// A failure that escapes aborts the loop, which the bench scripts report as the
// loop failing; there is no figure to print then.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string mode = argv[1];
    long count = 1000, warmup = 20, bytes = 100, timeoutMs = 10000, servicePort = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        long v = std::strtol(argv[i + 1], nullptr, 10);
        if (opt == "--count")
            count = v;
        else if (opt == "--warmup")
            warmup = v;
        else if (opt == "--bytes")
            bytes = v;
        else if (opt == "--timeout-ms")
            timeoutMs = v;
        else if (opt == "--service-port")
            servicePort = v;
        else
            return usage();
    }
    if (mode == "wait-card") {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (cardPresent()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "pcsc-loop: no card on the first reader after %ld ms\n", timeoutMs);
        return 1;
    }
    if (mode != "uid" && mode != "write") return usage();
    if (bytes < 0 || bytes > 249) {
        std::fprintf(stderr, "pcsc-loop: --bytes must be 0..249\n");
        return 2;
    }
    const bool write = mode == "write";
    Loop loop(write, static_cast<std::size_t>(bytes));

    // The service's side: the same operation over one keep-alive connection.
    std::optional<httpc::HttpClient> service, floor;
    std::string request, expected, nothing;
    if (servicePort > 0) {
        service.emplace(static_cast<std::uint16_t>(servicePort), "127.0.0.1");
        service->connect();
        floor.emplace(static_cast<std::uint16_t>(servicePort), "127.0.0.1");
        floor->connect();
        nothing = bench::getRequest("/nothing", floor->hostHeader());
        request = write ? bench::formPost("/writenfc", service->hostHeader(), "data=" + loop.text())
                        : bench::getRequest("/getnfcid", service->hostHeader());
        expected = write ? "{\"code\":200,\"msg\":\"\xE5\xAF\xAB\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F\"}"
                         : "{\"code\":200,\"sid\":\"04A22B6A3C5D80\"}";
    }
    auto serviceOnce = [&] {
        httpc::HttpResponse res = service->exchange(request);
        if (res.status != 200 || res.body != expected)
            throw Failure{"service answered " + std::to_string(res.status) + " " + res.body};
    };
    auto floorOnce = [&] {
        httpc::HttpResponse res = floor->exchange(nothing);
        if (res.status != 404) throw Failure{"service answered GET /nothing " + std::to_string(res.status)};
    };
    auto timed = [](auto&& op) {
        auto t0 = Clock::now();
        op();
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };

    std::vector<double> us, svc, http;
    us.reserve(static_cast<std::size_t>(count));
    svc.reserve(static_cast<std::size_t>(count));
    http.reserve(static_cast<std::size_t>(count));
    try {
        for (long i = 0; i < warmup; ++i) {
            loop.once();
            if (service) {
                serviceOnce();
                floorOnce();
            }
        }
        for (long i = 0; i < count; ++i) {
            if (!service) {
                us.push_back(timed([&] { loop.once(); }));
            } else if (i % 2 == 0) {
                us.push_back(timed([&] { loop.once(); }));
                svc.push_back(timed(serviceOnce));
                http.push_back(timed(floorOnce));
            } else {
                http.push_back(timed(floorOnce));
                svc.push_back(timed(serviceOnce));
                us.push_back(timed([&] { loop.once(); }));
            }
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "pcsc-loop: iteration %zu failed: %s\n", us.size(), f.text.c_str());
        return 1;
    } catch (const httpc::HttpError& e) {
        std::fprintf(stderr, "pcsc-loop: iteration %zu: the service: %s\n", us.size(), e.what());
        return 1;
    }
    std::printf("%s\n", bench::describe("pcsc-loop-" + mode, bench::summarize(us)).c_str());
    if (service) {
        std::printf("%s\n", bench::describe("service-" + mode, bench::summarize(svc)).c_str());
        std::printf("%s\n", bench::describe("service-nothing", bench::summarize(http)).c_str());
    }
    return 0;
}
