// The marked change-queue cycle, as each of its three users runs it: deletions, reloads, what stays queued.
#include "tests/promotions/promotions_fixture.h"

namespace promotions_test {
namespace {

// Each test queues entries for one queued category and runs a changes-only transfer. It then
// checks the terminal rows and the queue rows that remain.
class QueueCycle : public PromotionTest, public ::testing::WithParamInterface<BillCategory> {
  protected:
    const BillCategory& category = GetParam();

    void SetUp() override {
        PromotionTest::SetUp();
        create_promotion_tables();
    }

    // Each helper binds the category, so the tests read the same for every queue.
    void run() { run_changes(category); }
    Rows entries() { return queue_entries(category.queue); }
    Rows on_terminal() { return terminal_lines(category); }
};

TEST_P(QueueCycle, DeletionEntriesRemoveEveryTerminalRowOfTheirBill) {
    add_terminal_line(category, "B1", "1");
    add_terminal_line(category, "B1", "2");
    add_terminal_line(category, "B2", "1");
    add_current_bill(category, "B1", {"1"});  // still at the head office: the deletion entry alone counts
    queue(category.queue, "B1", "DELETE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B2", "1", "old"}}));
    EXPECT_TRUE(entries().empty());
}

// A CHANGE entry removes every terminal row of its bill, including B1/9 which the head office no
// longer has, and appends the current lines. The gauge counts those two appended lines.
TEST_P(QueueCycle, AChangeEntryReplacesTheTerminalRowsOfItsBill) {
    add_terminal_line(category, "B1", "1");
    add_terminal_line(category, "B1", "9");
    add_terminal_line(category, "B2", "1");
    add_current_bill(category, "B1", {"1", "2"});
    queue(category.queue, "B1", "CHANGE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}, {"B1", "2", "B1/2"}, {"B2", "1", "old"}}));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(output.progress_maximum, 2);
    EXPECT_EQ(output.progress_value, 2);
}

// Entries already marked "W" were taken by an earlier run that did not finish; this run processes
// them as if freshly taken.
TEST_P(QueueCycle, EntriesLeftMarkedByACycleThatWasCutOffAreTakenAgain) {
    add_terminal_line(category, "DELETED", "1");
    add_terminal_line(category, "CHANGED", "1");
    add_terminal_line(category, "GONE", "1");
    add_current_bill(category, "CHANGED", {"1"});
    queue(category.queue, "DELETED", "DELETE", "W");
    queue(category.queue, "CHANGED", "CHANGE", "W");
    // A marked change whose bill has gone meanwhile: its rows were taken off, and nothing comes back.
    queue(category.queue, "GONE", "CHANGE", "W");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"CHANGED", "1", "CHANGED/1"}}));
    EXPECT_TRUE(entries().empty());
}

// Unlike the marked GONE entry above, a fresh entry whose bill is missing (GONE) or has no line
// (NO_LINES) leaves the terminal rows as they were. The entry is still consumed, and the gauge
// stays at -1 because no line is written.
TEST_P(QueueCycle, AFreshEntryWhoseBillYieldsNoLineLeavesTheTerminalAsItIsAndIsRemoved) {
    add_terminal_line(category, "GONE", "1");
    add_terminal_line(category, "NO_LINES", "1");
    add_bill(category, "NO_LINES", day(-1), day(1));
    queue(category.queue, "GONE", "CHANGE");
    queue(category.queue, "NO_LINES", "CHANGE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"GONE", "1", "old"}, {"NO_LINES", "1", "old"}}));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(output.progress_value, -1);
}

// An entry whose state is null is not taken: the terminal keeps "old" and the entry stays with no
// mark.
TEST_P(QueueCycle, AnEntryWithoutStateIsNeverTakenAndStays) {
    add_terminal_line(category, "B1", "1");
    add_current_bill(category, "B1", {"1"});
    queue(category.queue, "B1", "<null>");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "old"}}));
    EXPECT_EQ(entries(), (Rows{{kMachine, "B1", "<null>", "<null>"}}));
}

// Only this machine's entries taken at the start of the cycle are consumed. M02's fresh and marked
// entries are untouched, and entries added mid-cycle stay for the next run.
TEST_P(QueueCycle, EntriesOfOtherMachinesAndEntriesQueuedDuringTheCycleSurvive) {
    add_current_bill(category, "B1", {"1"});
    add_current_bill(category, "B2", {"1"});
    add_terminal_line(category, "B3", "1");
    queue(category.queue, "B1", "CHANGE");
    queue(category.queue, "B2", "CHANGE", "<null>", "M02");
    queue(category.queue, "B3", "DELETE", "<null>", "M02");
    queue(category.queue, "B3", "DELETE", "W", "M02");  // another machine's cut-off cycle
    // The head office queues more while the bills are written.
    HookedOutput hooked;
    hooked.mode = transfer::TransferMode::Changes;
    bool queued = false;
    // The first progress report queues B2 and B3 for this machine. The flag keeps any later report
    // from queuing them a second time.
    hooked.on_progress = [&](int) {
        if (queued) return;
        queued = true;
        queue(category.queue, "B2", "CHANGE");
        queue(category.queue, "B3", "DELETE");
    };
    // The context is assembled by hand so the category writes to the hooked output; it still uses
    // the same head office, terminal and settings as the fixture.
    transfer::RunContext during{0,         kAddress, kMachine, kStore, true, *head_office,
                                *terminal, hooked,   settings};

    category.transfer(during);

    // B3's terminal row survives this run because its DELETE entry was queued for this machine
    // only after the cycle had taken its entries.
    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}, {"B3", "1", "old"}}));
    EXPECT_EQ(entries(), (Rows{{kMachine, "B2", "CHANGE", "<null>"},
                               {kMachine, "B3", "DELETE", "<null>"},
                               {"M02", "B2", "CHANGE", "<null>"},
                               {"M02", "B3", "DELETE", "<null>"},
                               {"M02", "B3", "DELETE", "W"}}));

    // The second run consumes the two mid-cycle entries: B2 is written and B3 is deleted.
    run();  // the next run takes what was queued meanwhile
    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}, {"B2", "1", "B2/1"}}));
    // The three M02 entries remain, because another machine's entries are never taken.
    EXPECT_EQ(entries().size(), 3u);
}

TEST_P(QueueCycle, ABillQueuedAsADeletionAndAsAChangeIsReloaded) {
    add_terminal_line(category, "B1", "1");
    add_terminal_line(category, "B1", "2");
    add_current_bill(category, "B1", {"1"});
    queue(category.queue, "B1", "CHANGE");
    queue(category.queue, "B1", "DELETE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}}));
    EXPECT_TRUE(entries().empty());
}

// Two CHANGE entries for one bill still write each line once, with no duplicate rows.
TEST_P(QueueCycle, ABillQueuedTwiceIsWrittenOnce) {
    add_current_bill(category, "B1", {"1", "2"});
    queue(category.queue, "B1", "CHANGE");
    queue(category.queue, "B1", "CHANGE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}, {"B1", "2", "B1/2"}}));
    EXPECT_TRUE(entries().empty());
}

// Unlike the full transfer, which keeps only the later line for a key, the queue cycle appends
// both lines that share key (B1, 1).
TEST_P(QueueCycle, TwoLinesWithOneKeyAreBothAppended) {
    add_bill(category, "B1", day(-1), day(1));
    add_line(category, "B1", "1", {{"PROD_ID", "first"}});
    add_line(category, "B1", "1", {{"PROD_ID", "second"}});
    queue(category.queue, "B1", "CHANGE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "first"}, {"B1", "1", "second"}}));
}

// A refused line in the queue cycle is skipped as in a full transfer. The rest are written, the
// entry is consumed, and the single detail says "refused".
TEST_P(QueueCycle, ALineTheTerminalRefusesIsSkippedWithoutALogLine) {
    refuse_on_terminal(category, "PROD_ID <> 'REFUSED'");
    add_bill(category, "B1", day(-1), day(1));
    add_line(category, "B1", "1");
    add_line(category, "B1", "2", {{"PROD_ID", "REFUSED"}});
    add_line(category, "B1", "3");
    queue(category.queue, "B1", "CHANGE");

    run();

    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}, {"B1", "3", "B1/3"}}));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(output.lines.size(), 1u);
    EXPECT_EQ(context.tally.refused, 1);
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("refused"), std::string::npos) << output.details[0];
}

// Dropping SEC_DIS makes every append fail with a DatabaseError. Because the bill's removal and
// its appends roll back together, the "old" row is still there.
TEST_P(QueueCycle, ALineThatCannotBeWrittenEndsTheCategoryAndKeepsTheBillAsItWas) {
    add_terminal_line(category, "B1", "1");
    add_current_bill(category, "B1", {"1", "2"});
    queue(category.queue, "B1", "CHANGE");
    terminal->execute(std::string("ALTER TABLE ") + category.terminal_table + " DROP SEC_DIS");

    EXPECT_THROW(run(), transfer::DatabaseError);

    // The bill's removal and its appends stand or fall together; the entry stays taken for the next run.
    EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "old"}}));
    EXPECT_EQ(entries(), (Rows{{kMachine, "B1", "CHANGE", "W"}}));
}

// A category that makes its own table does so in a changes-only transfer too; without it the cycle fails and
// keeps the queue.
TEST_P(QueueCycle, ATerminalWithoutTheTableGetsItOrFailsAndKeepsTheQueue) {
    terminal->execute(std::string("DROP TABLE ") + category.terminal_table);
    add_current_bill(category, "B1", {"1"});
    queue(category.queue, "B1", "CHANGE");

    // creates_table decides the branch. A category that makes its own table builds it here and
    // consumes the entry; the others throw and leave the entry marked "W".
    if (category.creates_table) {
        run();
        EXPECT_EQ(on_terminal(), (Rows{{"B1", "1", "B1/1"}}));
        EXPECT_TRUE(entries().empty());
    } else {
        EXPECT_THROW(run(), transfer::DatabaseError);
        EXPECT_EQ(entries(), (Rows{{kMachine, "B1", "CHANGE", "W"}}));
    }
}

// kCombinedPurchase has no queue, so it is not part of this suite.
INSTANTIATE_TEST_SUITE_P(EveryQueue, QueueCycle, ::testing::Values(kItemPromotions, kAnyChoice, kGifts),
                         category_name);

}  // namespace
}  // namespace promotions_test
