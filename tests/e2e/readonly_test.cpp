// Making a tag read-only end to end: POST /ndef/readonly and POST
// /ndef?readonly=1 through the service binary, a private pcscd with the
// virtual reader, the virtual tag playing each kind's locks as its datasheet
// gives them, real sockets. What the tag holds afterwards is read from the
// tag itself (its lock bytes, the pages its chip would NAK, its container)
// and through GET /ndef, never taken from the service's trace.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "lifted_write.hpp"
#include "ndef_messages.hpp"
#include "rig/rig.hpp"

namespace {

using namespace rig;
using namespace ndefmsg;
using Env = std::map<std::string, std::string>;
using httpc::EventStream;

const std::string kCannotLock = "tag cannot be made read-only";
const std::string kReadOnly = "tag is read-only";
const std::string kNoCard = "請將卡片放置讀卡機上";

vtag::Config kind(vtag::TagType type, const std::function<void(vtag::Config&)>& change = {}) {
    vtag::Config config;
    config.type = type;
    config.atr = vtag::atrOf(type);
    if (change) change(config);
    return config;
}

HttpResponse lock(HttpClient& http, const std::string& target = "/ndef/readonly", const Headers& headers = {}) {
    return http.request("POST", target, headers, {}, 15s);
}

// GET /ndef's answer for the same tag once it is read-only.
std::string asReadOnly(std::string body) {
    const std::string writable = R"("writable":true)";
    if (const auto at = body.find(writable); at != std::string::npos) {
        body.replace(at, writable.size(), R"("writable":false)");
    }
    return body;
}

// Everything the tag holds: its pages or blocks, and a Type 4 tag's container
// and NDEF file.
Bytes held(const vtag::Tag& tag) {
    Bytes all = tag.memory();
    for (const Bytes& file : {tag.type4Container(), tag.ndefFile()}) all.insert(all.end(), file.begin(), file.end());
    return all;
}

std::size_t updates(const vtag::Tag& tag) {
    std::size_t n = 0;
    for (const vtag::Exchange& exchange : tag.log()) {
        if (exchange.command.size() > 1 && exchange.command[1] == 0xD6) ++n;
    }
    return n;
}

std::optional<Bytes> messageOn(const vtag::Tag& tag) { return vtag::decodeNdefMessage(tag.dataArea()); }

// A Type 2 kind's own write protection once it is read-only: the container's
// write access F, both static lock bytes, the dynamic lock page as given (the
// whole page, its other bytes as the chip keeps them), CFGLCK where the kind
// has it, as given; and the container and every page of the data area NAKed
// by the chip. Checked after a later card cycle, so that the locks that wait
// for the next activation (CFGLCK, the Ultralight C's lock bytes) are in
// effect.
using LockCheck = std::function<void(const vtag::Tag&)>;
LockCheck type2Locked(std::optional<vtag::Page> dynamicPage, bool cfglck) {
    return [=](const vtag::Tag& tag) {
        const vtag::Layout layout = vtag::layoutOf(tag.config().type);
        EXPECT_EQ(tag.page(3)[3], 0x0F) << "the container's write access";
        EXPECT_EQ(tag.page(2)[2], 0xFF) << "static lock byte 0";
        EXPECT_EQ(tag.page(2)[3], 0xFF) << "static lock byte 1";
        if (dynamicPage) {
            EXPECT_EQ(tag.page(layout.locks.dynamicBytes.page), *dynamicPage) << "the dynamic lock bytes";
        }
        if (const std::size_t access = layout.locks.accessPage; access != 0) {
            EXPECT_EQ((tag.page(access)[0] & 0x40) != 0, cfglck) << "CFGLCK";
            EXPECT_EQ(tag.pageLocked(access - 1), cfglck) << "CFG0";
            EXPECT_EQ(tag.pageLocked(access), cfglck) << "CFG1";
            EXPECT_FALSE(tag.pageLocked(access + 1)) << "PWD";
        }
        std::vector<std::size_t> open;
        for (std::size_t p = 3; p < layout.firstConfig; ++p) {
            if (!tag.pageLocked(p)) open.push_back(p);
        }
        EXPECT_EQ(open, std::vector<std::size_t>{}) << "pages the chip still writes";
    };
}

void type4Locked(const vtag::Tag& tag) {
    ASSERT_FALSE(tag.type4Container().empty());
    EXPECT_EQ(tag.type4Container().back(), 0xFF) << "the NDEF file's write access";
}

// A tag of no lock at all: the chip NAKs pages 0 and 1 alone, the container
// grants writing.
void type2Unlocked(const vtag::Tag& tag) {
    EXPECT_EQ(tag.lockedPages(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(tag.page(3)[3], 0x00);
}

// ---- each kind ------------------------------------------------------------------

// Each kind made read-only, or refused untouched. A locked tag still reads its
// message, refuses POST /ndef and POST /writenfc without a write, and a
// second lock succeeds without one. A refused tag stays writable.
struct KindRow {
    const char* name;
    vtag::Config tag;
    // The UPDATE BINARY commands the lock sends: one for each page or file
    // that lacks its bits (the container that refuses it, too).
    std::size_t writes;
    LockCheck locked;  // empty: refused, "tag cannot be made read-only"
    // How the message gets there; empty: POST /ndef.
    std::function<void(vtag::Tag&, const Bytes&)> put = {};
};
void PrintTo(const KindRow& row, std::ostream* os) { *os << row.name; }

class ReadOnlyKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(ReadOnlyKinds, AreLockedForGoodOrRefusedUntouched) {
    const KindRow& row = GetParam();
    RigOptions options;
    options.tag = row.tag;
    Rig r(options);
    auto& service = r.startService();
    HttpClient http;
    const Bytes message = textMessage("kept");
    if (row.put) {
        row.put(r.tag(), message);
    } else {
        ASSERT_EQ(post(http, "/ndef", message).body, written()) << r.diagnostics();
    }
    const std::string reading = http.get("/ndef").body;
    ASSERT_NE(reading.find(base64(message)), std::string::npos) << reading;
    const Bytes before = held(r.tag());
    r.tag().clearLog();

    const HttpResponse reply = lock(http);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(updates(r.tag()), row.writes) << service.stdoutText();

    if (!row.locked) {
        EXPECT_EQ(reply.body, failure(kCannotLock)) << service.stdoutText();
        EXPECT_EQ(held(r.tag()), before);
        EXPECT_EQ(http.get("/ndef").body, reading);
        const Bytes next = textMessage("still writable");
        EXPECT_EQ(post(http, "/ndef", next).body, written());
        EXPECT_EQ(messageOn(r.tag()), next);
        return;
    }
    EXPECT_EQ(reply.body, written()) << service.stdoutText();
    EXPECT_EQ(http.get("/ndef").body, asReadOnly(reading));
    row.locked(r.tag());

    const Bytes locked = held(r.tag());
    r.tag().clearLog();
    EXPECT_EQ(post(http, "/ndef", textMessage("new")).body, failure(kReadOnly));
    EXPECT_EQ(http.postForm("/writenfc", {{"data", "new.example/x"}}).body, failure(kReadOnly));
    EXPECT_EQ(lock(http).body, written()) << "locked already";
    EXPECT_EQ(updates(r.tag()), 0u) << service.stdoutText();
    EXPECT_EQ(held(r.tag()), locked);
    EXPECT_EQ(messageOn(r.tag()), message);
}

void putNdefFile(vtag::Tag& tag, const Bytes& message) {
    Bytes file{0x00, static_cast<std::uint8_t>(message.size())};
    file.insert(file.end(), message.begin(), message.end());
    tag.setNdefFile(file);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadOnlyKinds,
    ::testing::Values(
        // Without a Lock Control TLV the chip's own bits: its dynamic lock
        // bytes with their block-locking bits, and CFGLCK.
        KindRow{"Ntag213", kind(vtag::TagType::Ntag213), 4, type2Locked(vtag::Page{0xFF, 0x0F, 0x3F, 0xBD}, true)},
        // The TLV's 12 bits alone.
        KindRow{"Ntag213LockControl", kind(vtag::TagType::Ntag213, [](auto& c) { c.lockControl = true; }), 3,
                type2Locked(vtag::Page{0xFF, 0x0F, 0x00, 0xBD}, false)},
        KindRow{"Ntag216", kind(vtag::TagType::Ntag216), 4, type2Locked(vtag::Page{0xFF, 0x3F, 0x7F, 0xBD}, true)},
        // 48 bytes: the static lock bytes cover them all.
        KindRow{"Ultralight", kind(vtag::TagType::Ultralight, [](auto& c) { c.nfcFormat = true; }), 2,
                type2Locked(std::nullopt, false)},
        // Its lock bytes in page 28h take effect at the next activation;
        // without the TLV the chip's own, the same two bytes.
        KindRow{"UltralightC", kind(vtag::TagType::UltralightC, [](auto& c) { c.nfcFormat = true; }), 3,
                type2Locked(vtag::Page{0xFF, 0xFF, 0x00, 0x00}, false)},
        KindRow{"UltralightCLockControl", kind(vtag::TagType::UltralightC, [](auto& c) { c.lockControl = true; }), 3,
                type2Locked(vtag::Page{0xFF, 0xFF, 0x00, 0x00}, false)},
        KindRow{"Type4WritableContainer", kind(vtag::TagType::Type4, [](auto& c) { c.type4.containerWritable = true; }),
                1, type4Locked},
        // Read-only already: nothing to write.
        KindRow{"Type4ReadOnly", kind(vtag::TagType::Type4, [](auto& c) { c.type4.writeAccess = 0xFF; }), 0,
                type4Locked, putNdefFile},
        // The container refuses the update of its write access.
        KindRow{"Type4", kind(vtag::TagType::Type4), 1, {}},
        KindRow{"Classic1k", kind(vtag::TagType::Classic1k), 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- lifted part way ------------------------------------------------------------

// The card lifted after each command of the lock in turn: the tag holds the
// lock's steps done so far, in their order, its message intact; with none
// done it is as it was, with the first it reads as read-only. The next lock
// takes the steps left and only those.
struct Step {
    const char* name;
    std::function<bool(const vtag::Tag&)> done;
};
struct TearRow {
    const char* name;
    vtag::Config tag;
    std::vector<Step> steps;  // in the order the lock takes them
};
void PrintTo(const TearRow& row, std::ostream* os) { *os << row.name; }

const Step kContainerStep{"container", [](const vtag::Tag& tag) { return tag.page(3)[3] == 0x0F; }};
const Step kStaticStep{"static lock bytes",
                       [](const vtag::Tag& tag) { return tag.page(2)[2] == 0xFF && tag.page(2)[3] == 0xFF; }};
Step dynamicStep(vtag::Page page) {
    return {"dynamic lock bytes", [page](const vtag::Tag& tag) { return tag.page(0x28) == page; }};
}
const Step kCfglckStep{"CFGLCK", [](const vtag::Tag& tag) { return (tag.page(0x2A)[0] & 0x40) != 0; }};

// How many steps the tag holds, in order; a later step without an earlier one
// fails the test.
std::size_t stepsDone(const vtag::Tag& tag, const std::vector<Step>& steps) {
    std::size_t done = 0;
    while (done < steps.size() && steps[done].done(tag)) ++done;
    for (std::size_t k = done; k < steps.size(); ++k) {
        EXPECT_FALSE(steps[k].done(tag)) << steps[k].name << " before " << steps[done].name;
    }
    return done;
}

class ReadOnlyTear : public ::testing::TestWithParam<TearRow> {};

TEST_P(ReadOnlyTear, CardLiftedAfterEachCommandLeavesStepsInOrderThatTheNextLockFinishes) {
    const TearRow& row = GetParam();
    RigOptions options;
    options.tag = row.tag;
    Rig r(options);
    r.startService({}, {{"NFC_BRIDGE_MODE", "release"}});
    HttpClient http;
    const Bytes message = textMessage("kept");
    ASSERT_EQ(post(http, "/ndef", message).body, written()) << r.diagnostics();
    const std::string reading = http.get("/ndef").body;
    const std::vector<vtag::Page> pages = r.tag().pages();
    const Bytes file = r.tag().ndefFile();
    auto restore = [&] {
        r.tag().resetMemory();
        for (std::size_t p = 0; p < pages.size(); ++p) r.tag().setPage(p, pages[p]);
        if (!file.empty()) r.tag().setNdefFile(file);
    };
    restore();
    const Bytes before = held(r.tag());
    r.tag().clearLog();
    ASSERT_EQ(lock(http).body, written());
    const std::size_t apdus = r.tag().apduCount();
    const std::size_t total = row.steps.size();
    ASSERT_EQ(stepsDone(r.tag(), row.steps), total);

    std::set<std::size_t> seen;
    for (std::size_t n = 0; n <= apdus; ++n) {
        SCOPED_TRACE("lifted after command " + std::to_string(n));
        restore();
        r.tag().clearLog();
        r.tag().liftAfter(n);
        const std::string body = lock(http).body;
        const std::size_t done = stepsDone(r.tag(), row.steps);
        seen.insert(done);

        EXPECT_EQ(messageOn(r.tag()), message);
        if (done == 0) {
            EXPECT_EQ(held(r.tag()), before);
        }
        if (done < total) {
            EXPECT_TRUE(lifted::isFailure(body)) << done << " of " << total << " steps: " << body;
        }
        if (n == apdus) {
            EXPECT_EQ(body, written());
        }
        ASSERT_TRUE(lifted::putBackAfterLift(r, n));
        EXPECT_EQ(http.get("/ndef").body, done == 0 ? reading : asReadOnly(reading));

        r.tag().clearLog();
        EXPECT_EQ(lock(http).body, written()) << r.diagnostics();
        EXPECT_EQ(stepsDone(r.tag(), row.steps), total);
        EXPECT_EQ(updates(r.tag()), total - done) << "the steps left, and only those";
        EXPECT_EQ(messageOn(r.tag()), message);
    }
    std::set<std::size_t> all;
    for (std::size_t k = 0; k <= total; ++k) all.insert(k);
    EXPECT_EQ(seen, all);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadOnlyTear,
    ::testing::Values(TearRow{"Ntag213",
                              kind(vtag::TagType::Ntag213),
                              {kContainerStep, kStaticStep, dynamicStep({0xFF, 0x0F, 0x3F, 0xBD}), kCfglckStep}},
                      TearRow{"Ntag213LockControl",
                              kind(vtag::TagType::Ntag213, [](auto& c) { c.lockControl = true; }),
                              {kContainerStep, kStaticStep, dynamicStep({0xFF, 0x0F, 0x00, 0xBD})}},
                      TearRow{"Type4WritableContainer",
                              kind(vtag::TagType::Type4, [](auto& c) { c.type4.containerWritable = true; }),
                              {{"write access",
                                [](const vtag::Tag& tag) { return tag.type4Container().back() == 0xFF; }}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- who may lock ---------------------------------------------------------------

// A lock cannot be undone, so a page needs its origin listed to make one; the
// same request without readonly=1 is an ordinary write. A refused request does
// not reach the card.
const std::string kApp = "https://app.example";
const std::string kEvil = "https://evil.example";
const Env kListed{{"NFC_BRIDGE_ALLOWED_ORIGINS", kApp + ", null"}};

struct OriginRow {
    const char* name;
    Env env;
    std::string target;  // POST /ndef's carry a new message
    Headers headers;
    std::string refusal;  // "" = allowed
    bool locks = false;
};

const OriginRow kOriginRows[] = {
    {"default: a page may not lock",
     {},
     "/ndef/readonly",
     {{"Origin", kApp}, {"Sec-Fetch-Site", "cross-site"}},
     "origin not allowed: " + kApp},
    {"default: nor write and lock",
     {},
     "/ndef?readonly=1",
     {{"Origin", kApp}, {"Sec-Fetch-Site", "cross-site"}},
     "origin not allowed: " + kApp},
    {"default: a page still writes", {}, "/ndef?readonly=0", {{"Origin", kApp}, {"Sec-Fetch-Site", "cross-site"}}, ""},
    {"default: another site's form",
     {},
     "/ndef/readonly",
     {{"Sec-Fetch-Site", "cross-site"}},
     "origin not allowed: null"},
    {"default: a program without Origin", {}, "/ndef/readonly", {}, "", true},
    {"listed origin locks", kListed, "/ndef/readonly", {{"Origin", kApp}, {"Sec-Fetch-Site", "cross-site"}}, "", true},
    {"listed origin writes and locks",
     kListed,
     "/ndef?readonly=1",
     {{"Origin", kApp}, {"Sec-Fetch-Site", "cross-site"}},
     "",
     true},
    {"null listed still may not lock",
     kListed,
     "/ndef/readonly",
     {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}},
     "origin not allowed: null"},
    {"origin not listed",
     kListed,
     "/ndef?readonly=1",
     {{"Origin", kEvil}, {"Sec-Fetch-Site", "cross-site"}},
     "origin not allowed: " + kEvil},
};

TEST(ReadOnlyAccess, OnlyListedOriginsAndProgramsMayLock) {
    Rig r;
    std::optional<Env> running;
    int n = 0;
    for (const OriginRow& row : kOriginRows) {
        SCOPED_TRACE(row.name);
        if (running != row.env) {
            r.stopService();
            r.startService({}, row.env);
            running = row.env;
        }
        r.tag().resetMemory();
        putDataArea(r.tag(), tagged(textMessage("old")));
        const Bytes before = held(r.tag());
        r.tag().clearLog();
        const bool writes = row.target.starts_with("/ndef?");
        const Bytes next = textMessage("row " + std::to_string(++n));
        Headers headers = row.headers;
        if (writes) headers.emplace_back("Content-Type", "application/octet-stream");

        HttpClient http;
        const HttpResponse res = http.request("POST", row.target, headers, writes ? textOf(next) : "");

        if (!row.refusal.empty()) {
            EXPECT_EQ(res.status, 403) << res.raw;
            EXPECT_EQ(res.body, R"({"code":403,"error":")" + row.refusal + R"("})");
            EXPECT_EQ(r.tag().apduCount(), 0u) << "the card was used";
            EXPECT_EQ(held(r.tag()), before);
            continue;
        }
        EXPECT_EQ(res.status, 200) << res.raw;
        EXPECT_EQ(res.body, written()) << r.service().stdoutText();
        EXPECT_EQ(messageOn(r.tag()), writes ? next : textMessage("old"));
        if (row.locks) {
            type2Locked(vtag::Page{0xFF, 0x0F, 0x3F, 0xBD}, true)(r.tag());
        } else {
            type2Unlocked(r.tag());
        }
    }
}

// ---- the write and the lock in one ------------------------------------------------

// The message written, read back and locked in one request; a write that
// fails locks nothing, and a tag that cannot be locked is refused before the
// write when its kind says so (MIFARE Classic), or keeps the message written,
// writable (a Type 4 tag whose container refuses the lock).
struct WriteLockRow {
    const char* name;
    vtag::Config tag;
    std::string target;
    bool oldRecords;  // the tag holds a message of a record; else the empty one
    std::string reply;
    bool writes;
    bool locks;
};

TEST(ReadOnlyWrites, WriteThenLockInOneRequest) {
    // Built here, not at static initialisation: kind() reads the virtual tag's
    // table of kinds.
    const WriteLockRow rows[] = {
        {"readonly=1", kind(vtag::TagType::Ntag213), "/ndef?readonly=1", true, written(), true, true},
        {"overwrite=false over no records", kind(vtag::TagType::Ntag213), "/ndef?overwrite=false&readonly=1", false,
         written(), true, true},
        {"overwrite=false over records", kind(vtag::TagType::Ntag213), "/ndef?readonly=1&overwrite=false", true,
         failure("tag holds a message"), false, false},
        {"readonly=0", kind(vtag::TagType::Ntag213), "/ndef?readonly=0", true, written(), true, false},
        {"bad value", kind(vtag::TagType::Ntag213), "/ndef?readonly=yes", true,
         failure(R"(readonly is \"yes\", not 1 or 0)"), false, false},
        {"Classic1k", kind(vtag::TagType::Classic1k), "/ndef?readonly=1", true, failure(kCannotLock), false, false},
        {"Type4", kind(vtag::TagType::Type4), "/ndef?readonly=1", true, failure(kCannotLock), true, false},
    };
    for (const WriteLockRow& row : rows) {
        SCOPED_TRACE(row.name);
        RigOptions options;
        options.tag = row.tag;
        Rig r(options);
        auto& service = r.startService();
        HttpClient http;
        const Bytes old = row.oldRecords ? textMessage("old") : Bytes{};
        if (row.oldRecords) {
            ASSERT_EQ(post(http, "/ndef", old).body, written()) << r.diagnostics();
        }
        const Bytes next = textMessage("new");
        r.tag().clearLog();

        EXPECT_EQ(post(http, row.target, next).body, row.reply) << service.stdoutText();

        EXPECT_EQ(messageOn(r.tag()), row.writes ? next : old);
        const std::string reading = http.get("/ndef").body;
        EXPECT_NE(reading.find(base64(row.writes ? next : old)), std::string::npos) << reading;
        EXPECT_NE(reading.find(row.locks ? R"("writable":false)" : R"("writable":true)"), std::string::npos) << reading;
        if (row.locks) {
            type2Locked(vtag::Page{0xFF, 0x0F, 0x3F, 0xBD}, true)(r.tag());
        } else if (row.tag.type == vtag::TagType::Ntag213) {
            type2Unlocked(r.tag());
        }
        if (!row.writes && !row.locks) {
            EXPECT_EQ(updates(r.tag()), 0u);
        }
    }
}

// ---- waiting for the card ---------------------------------------------------------

// The service has no way to tell a test that a request is waiting: a moment
// for it to arrive.
void letTheRequestArrive() { std::this_thread::sleep_for(500ms); }

RigOptions withoutCard() {
    RigOptions options;
    options.cardPresent = false;
    return options;
}

// With wait=S the lock, and the write and lock, serve the card put on later.
TEST(ReadOnlyTaps, TheNextCardPutOnIsLocked) {
    Rig r(withoutCard());
    auto& service = r.startService();
    struct Case {
        const char* name;
        std::string target;
        bool writes;
    } cases[] = {
        {"lock", "/ndef/readonly?wait=10", false},
        {"write and lock", "/ndef?readonly=1&wait=10", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.tag().resetMemory();
        putDataArea(r.tag(), tagged(textMessage("old")));
        const Bytes next = textMessage("new");
        HttpClient http;
        if (c.writes) {
            http.sendRaw(postRequest(http, c.target, next));
        } else {
            http.sendRaw(http.buildRequest("POST", c.target, {}, {}));
        }
        std::this_thread::sleep_for(1s);
        r.card().insert();

        EXPECT_EQ(http.readResponse(15s).body, written()) << service.stdoutText();
        EXPECT_EQ(messageOn(r.tag()), c.writes ? next : textMessage("old"));
        type2Locked(vtag::Page{0xFF, 0x0F, 0x3F, 0xBD}, true)(r.tag());
        r.card().remove();
    }
}

// Without a card a lock fails as the other card routes do, at once or when
// its wait ends; a client that leaves while its lock waits locks nothing when
// the card comes.
TEST(ReadOnlyTaps, NothingIsLockedWithoutTheCardOrAfterTheClientLeft) {
    Rig r(withoutCard());
    auto& service = r.startService();
    EventStream events;
    EXPECT_EQ(events.next().name, "readers") << r.diagnostics();
    EXPECT_EQ(events.next().name, "removed");
    HttpClient http;
    EXPECT_EQ(lock(http).body, failure(kNoCard)) << service.stdoutText();
    EXPECT_EQ(post(http, "/ndef?readonly=1", textMessage("new")).body, failure(kNoCard));
    EXPECT_EQ(lock(http, "/ndef/readonly?wait=2").body, failure("no tag within 2 s"));

    HttpClient leaving;
    leaving.sendRaw(leaving.buildRequest("POST", "/ndef/readonly?wait=30", {}, {}));
    letTheRequestArrive();
    leaving.close();
    ASSERT_TRUE(service.waitForOutput("client left while", 5000ms)) << service.stdoutText();
    const Bytes before = held(r.tag());
    r.card().insert();
    EXPECT_EQ(events.next().name, "card") << r.diagnostics();
    // A request queued after whatever the arrival queued.
    EXPECT_EQ(http.get("/getnfcid").body, R"({"code":200,"sid":"04A22B6A3C5D80"})");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(updates(r.tag()), 0u) << service.stdoutText();
    EXPECT_EQ(held(r.tag()), before);
    type2Unlocked(r.tag());
}

}  // namespace
