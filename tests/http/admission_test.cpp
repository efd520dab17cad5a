// Whom the admission closes: past the cap, an idle connection before the
// oldest unfinished head, and the newcomer when every connection is serving or
// streaming; past the head budget, the oldest heads; past the streams' share,
// no stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/admission.hpp"

namespace {

// An admission whose evictions are recorded by name.
struct Fixture {
    explicit Fixture(http::AdmissionLimits limits) : admission(limits) {}
    http::Admission::Id enter(const std::string& name) {
        auto id = admission.enter([this, name] { closed.push_back(name); });
        EXPECT_TRUE(id.has_value()) << name << " was not admitted";
        return id.value_or(0);
    }
    http::Admission admission;
    std::vector<std::string> closed;
};

http::AdmissionLimits limits(std::size_t connections, std::size_t headBudget = http::kHeadBudget) {
    http::AdmissionLimits l;
    l.maxConnections = connections;
    l.headBudget = headBudget;
    return l;
}

TEST(Admission, PastTheCapIdleGoesFirstThenTheOldestHead) {
    Fixture f(limits(3));
    auto headA = f.enter("head A");
    f.admission.head(headA, 100);
    auto headB = f.enter("head B");
    f.admission.head(headB, 10);
    auto idle = f.enter("idle");
    f.admission.busy(idle);
    f.admission.idle(idle);  // kept alive after its answer

    f.enter("fourth");
    EXPECT_EQ(f.closed, (std::vector<std::string>{"idle"}));
    f.enter("fifth");
    EXPECT_EQ(f.closed, (std::vector<std::string>{"idle", "head A"}));
    EXPECT_EQ(f.admission.connections(), 3u);
    EXPECT_EQ(f.admission.headBytes(), 10u);  // head A's bytes count no more
    // A connection that has sent nothing is a head since its accept: the
    // oldest of those goes next, not the newcomer.
    f.enter("sixth");
    EXPECT_EQ(f.closed, (std::vector<std::string>{"idle", "head A", "head B"}));
    f.enter("seventh");
    EXPECT_EQ(f.closed.back(), "fourth");
}

TEST(Admission, NewcomerClosedWhenAllServeOrStream) {
    Fixture f(limits(2));
    auto serving = f.enter("serving");
    f.admission.busy(serving);
    auto streaming = f.enter("streaming");
    f.admission.busy(streaming);
    ASSERT_TRUE(f.admission.stream(streaming));
    EXPECT_EQ(f.admission.enter([] {}), std::nullopt);
    EXPECT_TRUE(f.closed.empty());
    // Once one leaves there is room again.
    f.admission.leave(serving);
    EXPECT_NE(f.admission.enter([] {}), std::nullopt);
}

TEST(Admission, HeadBudgetClosesTheOldestHeads) {
    Fixture f(limits(100, 1000));
    f.enter("new, nothing sent");  // older, but closing it gives no byte back
    auto a = f.enter("A");
    auto b = f.enter("B");
    auto c = f.enter("C");
    f.admission.head(a, 400);
    f.admission.head(b, 400);
    f.admission.head(c, 100);
    EXPECT_TRUE(f.closed.empty());
    f.admission.head(c, 900);  // 1700 held: A and B, the oldest, go
    EXPECT_EQ(f.closed, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(f.admission.headBytes(), 900u);
    // A finished head gives its bytes back.
    f.admission.busy(c);
    EXPECT_EQ(f.admission.headBytes(), 0u);
}

TEST(Admission, StreamsKeepToHalfTheCap) {
    Fixture f(limits(4));
    std::vector<http::Admission::Id> ids;
    for (const char* name : {"1", "2", "3"}) {
        ids.push_back(f.enter(name));
        f.admission.busy(ids.back());
    }
    EXPECT_TRUE(f.admission.stream(ids[0]));
    EXPECT_TRUE(f.admission.stream(ids[1]));
    EXPECT_FALSE(f.admission.stream(ids[2]));
    f.admission.leave(ids[0]);
    EXPECT_TRUE(f.admission.stream(ids[2]));
    EXPECT_EQ(f.admission.streams(), 2u);
    // A cap of one still lets one stream in.
    EXPECT_EQ(limits(1).maxStreams(), 1u);
}

// A connection asked to close that has meanwhile begun serving its request
// (its head ended first) goes on, and counts again.
TEST(Admission, EvictedHeadThatFinishedCountsAgain) {
    Fixture f(limits(1));
    auto slow = f.enter("slow");
    f.admission.head(slow, 10);
    auto next = f.enter("next");
    EXPECT_EQ(f.closed, (std::vector<std::string>{"slow"}));
    EXPECT_EQ(f.admission.connections(), 1u);
    f.admission.busy(slow);
    EXPECT_EQ(f.admission.connections(), 2u);
    f.admission.leave(slow);
    f.admission.leave(next);
    EXPECT_EQ(f.admission.connections(), 0u);
}

}  // namespace
