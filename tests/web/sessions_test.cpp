// The console's sessions and its login slow-down, in-process: what a browser's cookie and a guesser's tries
// come down to, without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "app/web/sessions.h"

namespace {

using web::LoginThrottle;
using web::Role;
using web::SessionStore;

TEST(Sessions, ASessionIsFoundWithItsUserRoleAndTokenUntilItIsEnded) {
    SessionStore sessions(std::chrono::minutes(30));
    const std::string id = sessions.create("anna", Role::Operator);
    std::optional<web::Session> found = sessions.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, "anna");
    EXPECT_EQ(found->role, Role::Operator);
    EXPECT_EQ(found->csrf_token.size(), 64u);
    EXPECT_NE(found->csrf_token, id);
    sessions.end(id);
    EXPECT_FALSE(sessions.find(id));
    EXPECT_FALSE(sessions.find(""));
    EXPECT_FALSE(sessions.find("not-a-session"));
}

// Ids and tokens are 32 random bytes each: no two alike, none guessable from another.
TEST(Sessions, EverySessionHasAnIdAndATokenOfItsOwn) {
    SessionStore sessions(std::chrono::minutes(30));
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = sessions.create("anna", Role::Viewer);
        EXPECT_EQ(id.size(), 64u);
        EXPECT_TRUE(seen.insert(id).second);
        EXPECT_TRUE(seen.insert(sessions.find(id)->csrf_token).second);
    }
}

TEST(Sessions, AnIdleSessionEnds) {
    SessionStore sessions(std::chrono::minutes(0));
    const std::string id = sessions.create("anna", Role::Operator);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(sessions.find(id));
}

// Five tries are free; then each further failure doubles the wait, up to five minutes. A success forgets the
// failures; other keys are not touched.
TEST(LoginThrottle, FiveFailuresAreFreeThenTheWaitDoublesUpToFiveMinutes) {
    LoginThrottle throttle;
    const std::string key = "address 192.0.2.7";
    for (int i = 0; i < 4; ++i) throttle.failed(key);
    EXPECT_EQ(throttle.wait_seconds(key), 0);
    struct Step {
        int failures_after;
        int wait;
    };
    int failures = 4;
    for (const Step& step : {Step{5, 2}, Step{6, 4}, Step{7, 8}, Step{8, 16}, Step{9, 32}, Step{10, 64},
                             Step{11, 128}, Step{12, 256}, Step{13, 300}, Step{20, 300}}) {
        while (failures < step.failures_after) {
            throttle.failed(key);
            ++failures;
        }
        EXPECT_EQ(throttle.wait_seconds(key), step.wait) << step.failures_after << " failures";
    }
    EXPECT_EQ(throttle.wait_seconds("address 192.0.2.8"), 0);
    throttle.succeeded(key);
    EXPECT_EQ(throttle.wait_seconds(key), 0);
}

TEST(Secrets, TwoSecretsAreTheSameOnlyWhenEveryByteIs) {
    EXPECT_TRUE(web::same_secret("token-1", "token-1"));
    EXPECT_FALSE(web::same_secret("token-1", "token-2"));
    EXPECT_FALSE(web::same_secret("token-1", "token-10"));
    EXPECT_FALSE(web::same_secret("", "x"));
    EXPECT_EQ(web::random_token(16).size(), 32u);
}

}  // namespace
