// A terminal server that stops in the middle of a promotion transfer: the terminal keeps whole tables and
// whole bills, no queue entry is lost, and the next run completes the work.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/promotions/promotions_fixture.h"
#include "transfer/schema_upgrade.h"

namespace promotions_test {
namespace {

// A server of these tests' own, so that stopping it disturbs no other test. Only this server is ever started
// here: other tests may be stopping and starting theirs at the same moment.
constexpr int kOwnServer = 5;

class StoppedTerminal : public PromotionTest, public ::testing::WithParamInterface<BillCategory> {
  protected:
    const BillCategory& category = GetParam();
    // The test runner runs test cases side by side; those that stop the own server take turns.
    zendrel_test::StoppableServer server{kOwnServer};
    std::unique_ptr<zendrel_test::TestDatabase> own_db;
    std::unique_ptr<transfer::Connection> own;

    void SetUp() override {
        PromotionTest::SetUp();
        own_db = std::make_unique<zendrel_test::TestDatabase>(zendrel_test::Template::Terminal, kOwnServer);
        own = own_db->connect();
        transfer::upgrade_terminal_schema(*own);
        // The tables a first full transfer creates.
        run(transfer::promotions::send_promotions, transfer::TransferMode::Full);
        run(transfer::promotions::send_points_and_gifts, transfer::TransferMode::Full);
    }

    void TearDown() override { own.reset(); }

    /// Runs a category against the own terminal; `stop_at` > 0 stops its server at that progress call.
    void run(CategoryFunction send, transfer::TransferMode mode, int stop_at = 0) {
        HookedOutput hooked;
        hooked.mode = mode;
        int calls = 0;
        hooked.on_progress = [&](int) {
            if (++calls == stop_at) server.kill();
        };
        transfer::RunContext on_own{0,    kAddress, kMachine, kStore, true, *head_office,
                                    *own, hooked,   settings};
        send(on_own);
    }

    /// Runs a category that the stopped server must end with a lost connection.
    void run_until_stopped(transfer::TransferMode mode, int stop_at) {
        try {
            run(category.transfer, mode, stop_at);
            FAIL() << "the transfer went on as if the terminal were still there";
        } catch (const transfer::DatabaseError& error) {
            EXPECT_EQ(error.category(), transfer::DatabaseError::Category::ConnectionLost) << error.what();
        }
    }

    /// The terminal back after the stop, reached anew.
    void restart() {
        own.reset();
        server.start();
        own = own_db->connect();
    }

    void add_own_line(const std::string& bill, const std::string& temp, const std::string& product) {
        put(*own, category.terminal_table,
            {{"MASTERBILLID", bill}, {"TEMPPRODID", temp}, {"PROD_ID", product}, {"END_DATE", day(5)}});
    }

    Rows own_lines() {
        return sorted(
            *own, std::string("SELECT MASTERBILLID, TEMPPRODID, PROD_ID FROM ") + category.terminal_table);
    }
};

using StoppedDuringFullReplacement = StoppedTerminal;

TEST_P(StoppedDuringFullReplacement, ThePreviousTableIsIntactAndTheLostConnectionEndsTheCategory) {
    for (const char* temp : {"1", "2", "3"}) add_own_line("OLD", temp, "old");
    add_current_bill(category, "B1", {"1", "2", "3", "4"});

    run_until_stopped(transfer::TransferMode::Full, 3);

    restart();
    EXPECT_EQ(own_lines(), (Rows{{"OLD", "1", "old"}, {"OLD", "2", "old"}, {"OLD", "3", "old"}}));
    run(category.transfer, transfer::TransferMode::Full);
    EXPECT_EQ(own_lines(),
              (Rows{{"B1", "1", "B1/1"}, {"B1", "2", "B1/2"}, {"B1", "3", "B1/3"}, {"B1", "4", "B1/4"}}));
}

INSTANTIATE_TEST_SUITE_P(ReplacedTables, StoppedDuringFullReplacement,
                         ::testing::Values(kItemPromotions, kAnyChoice, kCombinedPurchase), category_name);

using StoppedDuringGiftUpserts = StoppedTerminal;

TEST_P(StoppedDuringGiftUpserts, TheLostConnectionEndsTheCategoryInsteadOfSkippingTheRemainingRows) {
    add_current_bill(category, "B1", {"1", "2", "3"});

    run_until_stopped(transfer::TransferMode::Full, 2);

    restart();
    EXPECT_EQ(own_lines(), (Rows{{"B1", "1", "B1/1"}}));  // each gift row stands on its own
    run(category.transfer, transfer::TransferMode::Full);
    EXPECT_EQ(own_lines(), (Rows{{"B1", "1", "B1/1"}, {"B1", "2", "B1/2"}, {"B1", "3", "B1/3"}}));
}

INSTANTIATE_TEST_SUITE_P(Gifts, StoppedDuringGiftUpserts, ::testing::Values(kGifts), category_name);

using StoppedDuringQueueCycle = StoppedTerminal;

TEST_P(StoppedDuringQueueCycle, NoEntryIsLostNoBillIsHalfWrittenAndTheNextRunCompletesTheWork) {
    add_own_line("DELETED", "1", "old");
    add_own_line("B1", "1", "old");
    add_own_line("B2", "1", "old");
    add_own_line("B2", "2", "old");
    add_current_bill(category, "B1", {"1", "2"});
    add_current_bill(category, "B2", {"1", "2", "3"});
    queue(category.queue, "DELETED", "DELETE");
    queue(category.queue, "B1", "CHANGE");
    queue(category.queue, "B2", "CHANGE");

    // Progress calls: B1's two lines, then B2's; the server stops as B2's second line is written.
    run_until_stopped(transfer::TransferMode::Changes, 4);

    restart();
    EXPECT_EQ(own_lines(),
              (Rows{{"B1", "1", "B1/1"}, {"B1", "2", "B1/2"}, {"B2", "1", "old"}, {"B2", "2", "old"}}));
    EXPECT_EQ(queue_entries(category.queue),
              (Rows{{kMachine, "B1", "CHANGE", "W"}, {kMachine, "B2", "CHANGE", "W"}}));

    run(category.transfer, transfer::TransferMode::Changes);
    EXPECT_EQ(own_lines(), (Rows{{"B1", "1", "B1/1"},
                                 {"B1", "2", "B1/2"},
                                 {"B2", "1", "B2/1"},
                                 {"B2", "2", "B2/2"},
                                 {"B2", "3", "B2/3"}}));
    EXPECT_TRUE(queue_entries(category.queue).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryQueue, StoppedDuringQueueCycle,
                         ::testing::Values(kItemPromotions, kAnyChoice, kGifts), category_name);

}  // namespace
}  // namespace promotions_test
