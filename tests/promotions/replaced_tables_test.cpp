// Any-choice (PTSALE) and combined-purchase (PGPROMOTION) promotions: a full replacement when a bill is
// current, nothing at all when none is.
#include "tests/promotions/promotions_fixture.h"

namespace promotions_test {
namespace {

// Each test runs once per category listed in the instantiation below, with `category` bound to
// that parameter so the bodies read the same for both tables.
class ReplacedTable : public PromotionTest, public ::testing::WithParamInterface<BillCategory> {
  protected:
    const BillCategory& category = GetParam();
};

// Today falls outside every bill here, so the run has nothing to send. The expectations show it
// neither empties the terminal table nor writes progress: the maximum is 0 and the value stays at
// -1.
TEST_P(ReplacedTable, NoBillCurrentLeavesTheTerminalTableAsItIsAndTheGaugeAtZero) {
    // The product "kept" differs from the helper's default "old", so any rewrite of this row would
    // show in the comparison.
    add_terminal_line(category, "EXPIRED", "1", "kept", {{"END_DATE", day(-3)}});
    add_bill(category, "EXPIRED", day(-5), day(-3));
    add_line(category, "EXPIRED", "1");

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"EXPIRED", "1", "kept"}}));
    EXPECT_EQ(output.progress_maximum, 0);
    EXPECT_EQ(output.progress_value, -1);
}

// The stale B1 line with temp 9 is removed along with the expired row, so replacing means emptying
// the whole table, not merging bills. The gauge reaches 2, one step per line written.
TEST_P(ReplacedTable, ACurrentBillTakesThePlaceOfEveryOtherRow) {
    add_terminal_line(category, "EXPIRED", "1");
    add_terminal_line(category, "B1", "9");
    add_current_bill(category, "B1", {"1", "2"});

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"B1", "1", "B1/1"}, {"B1", "2", "B1/2"}}));
    EXPECT_EQ(output.progress_maximum, 2);
    EXPECT_EQ(output.progress_value, 2);
}

// Dropping SEC_DIS makes every insert fail. The thrown DatabaseError leaves the EXPIRED row in
// place, so the emptying and the writes are undone together.
TEST_P(ReplacedTable, ALineThatCannotBeWrittenEndsTheCategoryAndKeepsThePreviousTable) {
    add_terminal_line(category, "EXPIRED", "1");
    add_current_bill(category, "B1", {"1", "2"});
    terminal->execute(std::string("ALTER TABLE ") + category.terminal_table + " DROP SEC_DIS");

    EXPECT_THROW(run_full(category), transfer::DatabaseError);

    EXPECT_EQ(terminal_lines(category), (Rows{{"EXPIRED", "1", "old"}}));
}

// category_name gives the instances the names "AnyChoice" and "CombinedPurchase".
INSTANTIATE_TEST_SUITE_P(BothTables, ReplacedTable, ::testing::Values(kAnyChoice, kCombinedPurchase),
                         category_name);

class AnyChoice : public PromotionTest {};

// Every PTSALE column is read back with SELECT *, so this also checks that nothing is dropped or
// reordered on the way.
TEST_F(AnyChoice, EveryColumnIsCopiedAndOnlyTheDatesCount) {
    const Fields bill = {{"BILL_DATE", day(-9)},   {"PRO_ID", "P1"},       {"INI_TIME", "23:59:59"},
                         {"END_TIME", "00:00:01"}, {"PTSALE_CLASS", "A"},  {"PTSALE_QTY", "3"},
                         {"PTSALE_PRICE", "99.5"}, {"PTSALE_DIS", "0.85"}, {"CHG_DATE", day(-8)},
                         {"CHG_USER", "U1"},       {"REMARK", kGreenTea},  {"SEC_DIS", "Y"},
                         {"POINT_YN", "N"}};
    // Starts today at a time still to come: times play no part.
    add_bill(kAnyChoice, "B1", day(0), day(0), bill);
    // PROD_NAME carries the Big5 bytes of kPromotion, so text must reach the terminal byte for
    // byte.
    add_line(kAnyChoice, "B1", "1",
             {{"PROD_BARCODE", "4710001"}, {"PROD_NAME", kPromotion}, {"PROVIDER_ID", "V1"}});
    // NULLS sets only the keys and dates. Its expected row has "" for the missing text and dates
    // and "<null>" for quantity, price and discount.
    add_bill(kAnyChoice, "NULLS", day(0), day(1));
    add_line(kAnyChoice, "NULLS", "1");
    Rows expected = {
        {day(-9), "B1", "P1",      day(0), "23:59:59", day(0),     "00:00:01", "A", "3", "99.5", "0.85",
         day(-8), "U1", kGreenTea, "B1/1", "4710001",  kPromotion, "V1",       "1", "Y", "N"},
        {"", "NULLS", "", day(0),    "", day(1), "", "",  "<null>", "<null>", "<null>",
         "", "",      "", "NULLS/1", "", "",     "", "1", "",       ""}};
    // The expected rows are sorted the same way as the rows read back, so the comparison does not
    // depend on insertion order.
    std::sort(expected.begin(), expected.end());

    run_full(kAnyChoice);
    EXPECT_EQ(sorted(*terminal, "SELECT * FROM PTSALE"), expected);

    // After emptying PTSALE and queueing both bills as CHANGE, the changes run must rebuild
    // exactly the rows the full run wrote.
    terminal->execute("DELETE FROM PTSALE");
    queue(kAnyChoice.queue, "B1", "CHANGE");
    queue(kAnyChoice.queue, "NULLS", "CHANGE");
    run_changes(kAnyChoice);
    EXPECT_EQ(sorted(*terminal, "SELECT * FROM PTSALE"), expected);
}

class CombinedPurchase : public PromotionTest {};

// Combined purchase has no change queue, yet in Changes mode it still sends every current bill.
// Its NULL numbers arrive as "0", unlike any-choice's.
TEST_F(CombinedPurchase, BothModesSendTheCurrentBillsWithNullNumbersAsZero) {
    add_bill(kCombinedPurchase, "B1", day(-1), day(1),
             {{"BILL_DATE", day(-2)},
              {"PSALE_PRICE", "100"},
              {"TSALE_PRICE", "90.5"},
              {"DIS_PRICE", "9.5"},
              {"REMARK", kGreenTea},
              {"SEC_DIS", "Y"}});
    add_line(kCombinedPurchase, "B1", "1",
             {{"PROD_BARCODE", "4710001"},
              {"P_QTY", "2"},
              {"SALE_PRICE", "50"},
              {"R_PRICE", "45"},
              {"P_RATE", "0.9"},
              {"STD_COST", "30.1234"}});
    add_bill(kCombinedPurchase, "NULLS", day(-1), day(1));
    add_line(kCombinedPurchase, "NULLS", "1");
    const Rows expected = {
        {"B1", day(-2), day(-1), day(1), "100", "90.5", "9.5", kGreenTea, "Y", "1", "B1/1", "4710001", "2",
         "50", "45", "0.9", "30.1234"},
        {"NULLS", "", day(-1), day(1), "0", "0", "0", "", "", "1", "NULLS/1", "", "0", "0", "0", "0", "0"}};

    // Each pass starts from one expired terminal row, so matching `expected` also proves that row
    // is removed in both modes.
    for (transfer::TransferMode mode : {transfer::TransferMode::Full, transfer::TransferMode::Changes}) {
        terminal->execute("DELETE FROM PGPROMOTION");
        add_terminal_line(kCombinedPurchase, "EXPIRED", "1");
        run_category(kCombinedPurchase.transfer, mode);
        EXPECT_EQ(sorted(*terminal, "SELECT * FROM PGPROMOTION"), expected);
        // The last log line is the category's own progress message, prefixed with the terminal's
        // address.
        EXPECT_EQ(output.lines.back(), line("合購促銷傳送中...!"));
    }
}

}  // namespace
}  // namespace promotions_test
