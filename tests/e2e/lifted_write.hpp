// What the lift-after-each-APDU tests check after every lift, whatever the
// tag's kind: the tag holds the old message, an empty one or the new one; the
// reply says the write failed unless the new one stands (and is the success
// reply once the whole write was answered); the tag's own decoder reads what
// that state says. Each test classifies the tag's memory itself (pages,
// blocks or the NDEF file) into a LiftState.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "rig/rig.hpp"

namespace lifted {

enum class LiftState { OldMessage, EmptyMessage, NewMessage, Other };

inline const char* name(LiftState s) {
    switch (s) {
        case LiftState::OldMessage: return "the old message";
        case LiftState::EmptyMessage: return "an empty message";
        case LiftState::NewMessage: return "the new message";
        case LiftState::Other: break;
    }
    return "something else";
}

inline const std::string kWrittenReply = R"({"code":200,"msg":"寫入成功"})";

inline bool isFailure(const std::string& body) { return body.rfind(R"({"code":500,"error":")", 0) == 0; }

// The checks after the card was lifted after APDU `n` of the write's `apdus`;
// `memory` is the tag's memory as hex, shown when the state is none of the three.
inline void expectOldEmptyOrNew(const vtag::Tag& tag, LiftState state, const std::string& body, std::size_t n,
                                std::size_t apdus, const std::string& oldText, const std::string& newText,
                                const std::string& memory) {
    EXPECT_NE(state, LiftState::Other) << memory << "\n" << body;
    if (state != LiftState::NewMessage) {
        EXPECT_TRUE(isFailure(body)) << name(state) << ": " << body;
    }
    if (n == apdus) {
        EXPECT_EQ(body, kWrittenReply);
    }
    if (state == LiftState::EmptyMessage) {
        EXPECT_EQ(tag.uriRecord(), std::nullopt);
    }
    if (state == LiftState::OldMessage) {
        EXPECT_EQ(tag.ndefUri(), "https://" + oldText);
    }
    if (state == LiftState::NewMessage) {
        EXPECT_EQ(tag.ndefUri(), "https://" + newText);
    }
}

// Waits for the lift after APDU `n` (n = 0: the first APDU was never
// answered), then puts the card back with no script left; false when the
// lift never came.
inline bool putBackAfterLift(rig::Rig& r, std::size_t n) {
    using namespace std::chrono_literals;
    if (!r.tag().waitForApdus(std::max<std::size_t>(n, 1), 5000ms)) {
        ADD_FAILURE() << "the lift never came\n" << r.diagnostics();
        return false;
    }
    r.reinsertCard();
    r.tag().clearScripts();
    return true;
}

// After the table: each of the three states was met, and the service goes on
// writing.
inline void expectAllThreeAndWritesGoOn(const std::set<LiftState>& seen, rig::Rig& r, rig::HttpClient& http) {
    EXPECT_EQ(seen, (std::set<LiftState>{LiftState::OldMessage, LiftState::EmptyMessage, LiftState::NewMessage}));
    EXPECT_EQ(http.postForm("/writenfc", {{"data", "after/the/table"}}).body, kWrittenReply);
    EXPECT_EQ(r.tag().ndefUri(), "https://after/the/table");
}

}  // namespace lifted
