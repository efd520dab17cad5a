// Every route that waits for the card queue against every failure the queue
// gives its asker (the deadline, the stop) and against PC/SC failing, through
// the application's engine over the scripted PC/SC service: each answers its
// JSON reply object. None may unwind into the recovery middleware, whose
// answer is a bare 500 and whose report, the only thing the service writes to
// standard error, reads as a crash.
#include "test_server.hpp"

#include "app/status.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

using namespace testing_http;

// Standard error sent to a temporary file for the life of the object.
class CapturedStderr {
public:
    CapturedStderr() {
        char name[] = "/tmp/card-failures-test-XXXXXX";
        const int file = ::mkstemp(name);
        if (file < 0) throw std::runtime_error("mkstemp failed");
        path_ = name;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedStderr() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::remove(path_.c_str());
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    int saved_ = -1;
    std::string path_;
};

enum class Failure {
    Deadline,   // PC/SC holds the card thread past the card timeout
    Stopping,   // the service was asked to stop
    NoService,  // no PC/SC context
    ListFails,  // the reader list fails
};

struct Row {
    const char* name;
    Failure failure;
    std::string cardRoutes;  // the body of /getnfcid, /writenfc and /readnfc
    std::string status;      // the body of /status, without "version"
};

const std::string kWrite =
    "POST /writenfc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 15\r\n\r\ndata=example.io";

TEST(CardFailures, EveryRouteAnswersItsReplyObjectAndNoneReachesTheRecovery) {
    const std::vector<Row> rows = {
        {"the reader not answering", Failure::Deadline, R"({"code":500,"error":"reader not answering after 1 s"})",
         R"({"code":500,"error":"reader not answering after 1 s")"},
        {"the service stopping", Failure::Stopping, R"({"code":500,"error":"service stopping"})",
         R"({"code":500,"error":"service stopping")"},
        // /status reads PC/SC out of reach as no reader, as its route documents.
        {"PC/SC service not running", Failure::NoService,
         R"({"code":500,"error":"scard: error(8010001d): Service not available."})",
         R"({"card":false,"code":200,"reader":"","readers":[])"},
        {"the reader list failing", Failure::ListFails, R"({"code":500,"error":"讀卡機未連接"})",
         R"({"card":false,"code":200,"reader":"","readers":[])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CapturedStderr err;
        nfc::test::FakePcsc pcsc;
        pcsc.readerNames = {"Reader A"};
        nfc::test::Console trace;
        app::EventHub events;  // no listener: /status asks PC/SC through the queue
        app::CardQueue cards(pcsc, trace.sink(), {}, std::chrono::seconds(1));
        std::binary_semaphore gate(0);
        switch (row.failure) {
            case Failure::Deadline: {
                // The first operation stays inside PC/SC until the answers are read;
                // the others wait behind it and are answered at their deadlines.
                auto first = std::make_shared<bool>(true);
                pcsc.onEstablish = [&gate, first] {
                    if (std::exchange(*first, false)) gate.acquire();
                };
                break;
            }
            case Failure::Stopping: cards.close(); break;
            case Failure::NoService: pcsc.establishRc = nfc::test::kNoService; break;
            case Failure::ListFails: pcsc.listRc = SCARD_F_INTERNAL_ERROR; break;
        }
        {
            app::TapWrites taps(cards, events);
            TestServer server(app::buildEngine(cards, events, taps));
            // All asked at once, each on its own connection: the deadline row
            // takes one card timeout, not four.
            const std::vector<std::pair<std::string, std::string>> asked = {
                {get("/getnfcid"), row.cardRoutes},
                {kWrite, row.cardRoutes},
                {get("/readnfc"), row.cardRoutes},
                {get("/status"), row.status + R"(,"version":")" + std::string(app::version()) + "\"}"},
            };
            std::vector<std::unique_ptr<Client>> clients;
            for (const auto& [request, body] : asked) {
                clients.push_back(std::make_unique<Client>(server.port()));
                clients.back()->send(request);
            }
            for (std::size_t i = 0; i < asked.size(); ++i) {
                SCOPED_TRACE(asked[i].first.substr(0, asked[i].first.find(" HTTP/")));
                Response res = clients[i]->read();
                EXPECT_EQ(res.result_int(), 200u);
                EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8");
                EXPECT_EQ(res.body(), asked[i].second);
            }
            gate.release();
            ASSERT_TRUE(cards.waitIdle(app::CardQueue::Clock::now() + std::chrono::seconds(10)));
        }
        EXPECT_EQ(err.text(), "") << "a recovery report";
    }
}

}  // namespace
