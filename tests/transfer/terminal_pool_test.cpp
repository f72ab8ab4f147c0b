// The kept terminal attachments of continuous mode: taken only for the same login, bounded by count (the least
// recently kept closed first) and by idle time, and never handed out dead.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_databases.h"
#include "transfer/run/terminal_pool.h"

namespace {

using namespace std::chrono_literals;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

TEST(TerminalPool, KeepsTheMostRecentWithinItsBoundAndHandsOutOnlyTheSameLogin) {
    TestDatabase first{Template::Terminal}, second{Template::Terminal}, third{Template::Terminal};
    transfer::TerminalPool pool(2, 600s);
    auto settings_of = [](TestDatabase& db) { return db.connect()->settings(); };
    const transfer::ConnectionSettings one = settings_of(first), two = settings_of(second), three = settings_of(third);
    pool.keep(first.connect());
    pool.keep(second.connect());
    pool.keep(third.connect());  // the first, kept longest ago, is closed
    EXPECT_EQ(pool.kept(), 2u);
    EXPECT_EQ(pool.take(one), nullptr);

    transfer::ConnectionSettings other_login = two;
    other_login.password += "-other";
    EXPECT_EQ(pool.take(other_login), nullptr);
    auto taken = pool.take(two);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->query("SELECT COUNT(*) FROM RDB$DATABASE").text(0), "1");
    EXPECT_EQ(pool.kept(), 1u);
    EXPECT_EQ(pool.reused(), 1);

    // One its server ended meanwhile is found dead, closed, and not handed out.
    auto killer = third.connect();
    killer->execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
    EXPECT_EQ(pool.take(three), nullptr);
    EXPECT_EQ(pool.found_dead(), 1);
    EXPECT_EQ(pool.kept(), 0u);
}

TEST(TerminalPool, ClosesWhatWasIdleTooLong) {
    TestDatabase terminal{Template::Terminal};
    transfer::TerminalPool pool(10, 1s);
    auto connection = terminal.connect();
    const transfer::ConnectionSettings settings = connection->settings();
    pool.keep(std::move(connection));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(pool.take(settings), nullptr);
    EXPECT_EQ(pool.kept(), 0u);
}

}  // namespace
