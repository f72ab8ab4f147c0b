// What every promotion category's full transfer shares: one terminal row per line key, refused rows skipped
// without a log line.
#include "tests/promotions/promotions_fixture.h"

namespace promotions_test {
namespace {

// Runs each check once per category. The fixture creates the promotion tables before every test.
class FullTransfer : public PromotionTest, public ::testing::WithParamInterface<BillCategory> {
  protected:
    // Bound when the fixture is constructed; googletest already allows GetParam() to be called in
    // a test fixture's constructor.
    const BillCategory& category = GetParam();

    void SetUp() override {
        PromotionTest::SetUp();
        create_promotion_tables();
    }
};

TEST_P(FullTransfer, TwoLinesWithOneKeyLeaveOneRowHoldingTheLaterLine) {
    add_bill(category, "B1", day(-1), day(1));
    add_line(category, "B1", "1", {{"PROD_ID", "first"}});
    add_line(category, "B1", "1", {{"PROD_ID", "second"}});
    add_line(category, "B1", "2");

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"B1", "1", "second"}, {"B1", "2", "B1/2"}}));
}

// The key "1" and the key "1 " collapse into a single terminal row. That row holds the second
// line's key and product.
TEST_P(FullTransfer, KeysThatDifferOnlyInTrailingBlanksAreOneKeyAsTheTerminalComparesThem) {
    add_bill(category, "B1", day(-1), day(1));
    add_line(category, "B1", "1", {{"PROD_ID", "first"}});
    add_line(category, "B1", "1 ", {{"PROD_ID", "second"}});

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"B1", "1 ", "second"}}));
}

TEST_P(FullTransfer, ARowTheTerminalRefusesIsSkippedWithoutALogLine) {
    refuse_on_terminal(category, "PROD_ID <> 'REFUSED'");
    add_bill(category, "B1", day(-1), day(1));
    add_line(category, "B1", "1");
    add_line(category, "B1", "2", {{"PROD_ID", "REFUSED"}});
    add_line(category, "B1", "3");

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"B1", "1", "B1/1"}, {"B1", "3", "B1/3"}}));
    // The one log line is the category's own. A refusal adds a detail entry but no line.
    EXPECT_EQ(output.lines.size(), 1u);
    EXPECT_EQ(context.tally.refused, 1);
    EXPECT_EQ(context.tally.sent, 2);
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("B1"), std::string::npos) << output.details[0];
    // The gauge counts all three lines read, including the refused one, so maximum and value are
    // both 3.
    EXPECT_EQ(output.progress_maximum, 3);
    EXPECT_EQ(output.progress_value, 3);
}

// A terminal row already holding key (B1, 1) is overwritten by the current bill's line. The
// multi-byte product text must come back unchanged.
TEST_P(FullTransfer, ALineOfACurrentBillEditsTheRowOfItsKeyAndBigFiveTextPassesByteForByte) {
    add_terminal_line(category, "B1", "1", "old");
    add_current_bill(category, "B1", {});
    add_line(category, "B1", "1", {{"PROD_ID", kGreenTea + kPromotion}});

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"B1", "1", kGreenTea + kPromotion}}));
}

// The same four categories as the date filters, so every category's full transfer keeps these
// rules.
INSTANTIATE_TEST_SUITE_P(EveryCategory, FullTransfer,
                         ::testing::Values(kItemPromotions, kAnyChoice, kGifts, kCombinedPurchase),
                         category_name);

}  // namespace
}  // namespace promotions_test
