// The console's sessions and its login gate, in-process: what a browser's cookie and a guesser's tries
// come down to, without a server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/web/sessions.h"

namespace {

using web::LoginGate;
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

// Past the free tries of a key each further failure doubles its wait, up to five minutes. A refused try is not
// counted; a success forgets the failures.
TEST(LoginGate, PastFiveFailuresANameFromAnAddressWaitsTwiceAsLongEachTime) {
    LoginGate::Clock::time_point now = LoginGate::Clock::now();
    LoginGate gate(20000, [&] { return now; });
    const std::string name = "anna", address = "192.0.2.7";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.admit(name, address), 0);
    for (int wait : {2, 4, 8, 16, 32, 64, 128, 256, 300, 300}) {
        EXPECT_EQ(gate.admit(name, address), wait);
        now += std::chrono::seconds(wait);
        EXPECT_EQ(gate.admit(name, address), 0);
    }
    gate.succeeded(name, address);
    EXPECT_EQ(gate.admit(name, address), 0);
}

// Strangers cannot lock an operator out: failures for her name from elsewhere do not hold her up at her address.
// One address, though, gets 20 free failures whatever the names.
TEST(LoginGate, FailuresCountPerNameAndAddressAndPerAddress) {
    LoginGate::Clock::time_point now = LoginGate::Clock::now();
    LoginGate gate(20000, [&] { return now; });
    for (int stranger = 0; stranger < 50; ++stranger)
        EXPECT_EQ(gate.admit("anna", "198.51.100." + std::to_string(stranger)), 0);
    EXPECT_EQ(gate.admit("anna", "192.0.2.7"), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(gate.admit("guess" + std::to_string(i), "203.0.113.9"), 0);
    EXPECT_EQ(gate.admit("guess-21", "203.0.113.9"), 2);
    EXPECT_EQ(gate.admit("anna", "203.0.113.10"), 0);
}

// The check and the count are one step: of forty tries sent at once from one address for one name, five are heard.
TEST(LoginGate, TriesSentAtOnceAreCountedAsTheyAreAdmitted) {
    LoginGate gate;
    std::atomic<int> admitted{0};
    std::vector<std::thread> tries;
    for (int i = 0; i < 40; ++i)
        tries.emplace_back([&] {
            if (gate.admit("anna", "192.0.2.7") == 0) ++admitted;
        });
    for (std::thread& t : tries) t.join();
    EXPECT_EQ(admitted.load(), 5);
}

// What the gate keeps is bounded however many strangers try, and names are kept as hashes only.
TEST(LoginGate, KeepsABoundedTableOfHashedNames) {
    LoginGate gate(100);
    const std::string long_name(15000, 'x');
    for (int i = 0; i < 1000; ++i) gate.admit(long_name + std::to_string(i), "198.51.100." + std::to_string(i % 250));
    EXPECT_LE(gate.kept(), 100u);
    EXPECT_EQ(web::name_key(long_name).size(), 32u);
    EXPECT_EQ(web::name_key("anna"), web::name_key("anna"));
    EXPECT_NE(web::name_key("anna"), web::name_key("Anna"));
}

TEST(Secrets, TwoSecretsAreTheSameOnlyWhenEveryByteIs) {
    EXPECT_TRUE(web::same_secret("token-1", "token-1"));
    EXPECT_FALSE(web::same_secret("token-1", "token-2"));
    EXPECT_FALSE(web::same_secret("token-1", "token-10"));
    EXPECT_FALSE(web::same_secret("", "x"));
    EXPECT_EQ(web::random_token(16).size(), 32u);
}

}  // namespace
