// Gifts (GPROMOTION): a full transfer removes only expired rows and upserts the current lines.
#include "tests/promotions/promotions_fixture.h"

namespace promotions_test {
namespace {

// Gift tests share only the table creation; each test sets up its own terminal rows and bills.
class Gifts : public PromotionTest {
  protected:
    void SetUp() override {
        PromotionTest::SetUp();
        create_promotion_tables();
    }
};

// Traced: EXPIRED (ended day -1) is removed. ENDS_TODAY (end day 0) stays, since the purge is
// exclusive of today. VOIDED stays "old" because its BILL_TYPE "2" bill is not sent. B1/9 stays
// because gifts are upserted rather than replaced, and B1/1 and B1/2 are rewritten.
TEST_F(Gifts, AFullTransferRemovesOnlyExpiredRowsAndUpsertsTheCurrentLines) {
    add_terminal_line(kGifts, "EXPIRED", "1", "old", {{"END_DATE", day(-1)}});
    add_terminal_line(kGifts, "ENDS_TODAY", "1", "old",
                      {{"END_DATE", day(0)}});                                // withdrawn at the head office
    add_terminal_line(kGifts, "VOIDED", "1", "old", {{"END_DATE", day(3)}});  // its bill became void
    add_terminal_line(kGifts, "B1", "1", "old", {{"END_DATE", day(1)}});
    add_terminal_line(kGifts, "B1", "9", "old", {{"END_DATE", day(1)}});
    add_bill(kGifts, "VOIDED", day(-1), day(3), {{"BILL_TYPE", "2"}});
    add_line(kGifts, "VOIDED", "1");
    add_current_bill(kGifts, "B1", {"1", "2"});

    run_full(kGifts);

    EXPECT_EQ(terminal_lines(kGifts), (Rows{{"B1", "1", "B1/1"},
                                            {"B1", "2", "B1/2"},
                                            {"B1", "9", "old"},
                                            {"ENDS_TODAY", "1", "old"},
                                            {"VOIDED", "1", "old"}}));
    // The gauge counts the two current lines of B1; VOIDED's line is not counted.
    EXPECT_EQ(output.progress_maximum, 2);
    EXPECT_EQ(output.progress_value, 2);
}

// FUTURE starts tomorrow, so no gift line is current. The expired row is still purged while LATER,
// ending day 5, is kept.
TEST_F(Gifts, WithNothingCurrentAFullTransferStillRemovesExpiredRowsAndLeavesTheGaugeToThePoints) {
    add_terminal_line(kGifts, "EXPIRED", "1", "old", {{"END_DATE", day(-1)}});
    add_terminal_line(kGifts, "LATER", "1", "old", {{"END_DATE", day(5)}});
    add_bill(kGifts, "FUTURE", day(1), day(5));
    add_line(kGifts, "FUTURE", "1");

    run_full(kGifts);

    EXPECT_EQ(terminal_lines(kGifts), (Rows{{"LATER", "1", "old"}}));
    EXPECT_EQ(output.progress_maximum, 0);  // the points half: no setting from today on
    // As in other runs that write no line, the gauge value is left at -1.
    EXPECT_EQ(output.progress_value, -1);
}

// The expired-row purge belongs to the full transfer only, so a changes-only run with an empty
// queue leaves the terminal untouched.
TEST_F(Gifts, AChangesOnlyTransferLeavesExpiredRows) {
    add_terminal_line(kGifts, "EXPIRED", "1", "old", {{"END_DATE", day(-1)}});

    run_changes(kGifts);

    EXPECT_EQ(terminal_lines(kGifts), (Rows{{"EXPIRED", "1", "old"}}));
}

// Without the terminal's POINT_SET, the head office setting dated today cannot be written and the
// points half throws DatabaseError. The gift half after it never starts, so no gift log line
// appears and the expired gift row stays.
TEST_F(Gifts, AFailedPointsHalfKeepsTheGiftsFromRunning) {
    terminal->execute("DROP TABLE POINT_SET");
    insert(*head_office, "POINT_SET", "INI_DATE", {day(0)});
    add_terminal_line(kGifts, "EXPIRED", "1", "old", {{"END_DATE", day(-1)}});

    EXPECT_THROW(run_full(kGifts), transfer::DatabaseError);

    EXPECT_TRUE(output.lines.empty());
    EXPECT_EQ(terminal_lines(kGifts), (Rows{{"EXPIRED", "1", "old"}}));
}

}  // namespace
}  // namespace promotions_test
