// The bills each promotion category sends by their dates: a full transfer sends those current today, both
// ends included; a queued bill is sent whatever its dates.
#include "tests/promotions/promotions_fixture.h"

namespace promotions_test {
namespace {

// Each test starts from the same five bills of one category, one line apiece, placed around today
// by day() so that each sits on or just past a boundary of the current-day filter.
class DateFilters : public PromotionTest, public ::testing::WithParamInterface<BillCategory> {
  protected:
    // Of the five ranges, STARTS_TODAY, ENDS_TODAY and ONE_DAY touch today at one end or both;
    // STARTS_TOMORROW and ENDED_YESTERDAY each miss it by exactly one day.
    void SetUp() override {
        PromotionTest::SetUp();
        create_promotion_tables();
        const BillCategory& category = GetParam();
        add_bill(category, "STARTS_TODAY", day(0), day(5));
        add_bill(category, "ENDS_TODAY", day(-5), day(0));
        add_bill(category, "ONE_DAY", day(0), day(0));
        add_bill(category, "STARTS_TOMORROW", day(1), day(5));
        add_bill(category, "ENDED_YESTERDAY", day(-5), day(-1));
        // Every bill gets the single line key "1", so each bill that reaches the terminal shows up
        // as exactly one row in terminal_bills().
        for (const char* bill :
             {"STARTS_TODAY", "ENDS_TODAY", "ONE_DAY", "STARTS_TOMORROW", "ENDED_YESTERDAY"})
            add_line(category, bill, "1");
    }

    // Reduces the terminal's line rows to their first column, the bill number. The expected lists
    // are in alphabetical order, so they rely on terminal_lines returning its rows sorted.
    std::vector<std::string> terminal_bills() {
        std::vector<std::string> bills;
        for (const auto& row : terminal_lines(GetParam())) bills.push_back(row[0]);
        return bills;
    }
};

// Worked through the ranges: [0,5], [-5,0] and [0,0] contain day 0 and are sent. [1,5] begins one
// day late and [-5,-1] ends one day early, so both are dropped.
TEST_P(DateFilters, AFullTransferSendsTheBillsCurrentTodayBothEndsIncluded) {
    run_full(GetParam());
    EXPECT_EQ(terminal_bills(), (std::vector<std::string>{"ENDS_TODAY", "ONE_DAY", "STARTS_TODAY"}));
}

// Only the two bills outside today's range are queued, so anything the changes run writes can only
// have come through the queue.
TEST_P(DateFilters, AQueuedBillIsSentWhateverItsDates) {
    const BillCategory& category = GetParam();
    if (!category.queue) {
        // Without a queue a changes-only transfer sends exactly what a full transfer sends.
        run_changes(category);
        EXPECT_EQ(terminal_bills(), (std::vector<std::string>{"ENDS_TODAY", "ONE_DAY", "STARTS_TODAY"}));
        return;
    }
    // Both entries use the default mark, so they are fresh entries that the cycle takes.
    queue(category.queue, "STARTS_TOMORROW", "CHANGE");
    queue(category.queue, "ENDED_YESTERDAY", "CHANGE");
    run_changes(category);
    // The three current bills are absent because nothing queued them; the two out-of-range bills
    // arrive because the date filter is not applied to queued bills.
    EXPECT_EQ(terminal_bills(), (std::vector<std::string>{"ENDED_YESTERDAY", "STARTS_TOMORROW"}));
    // Once the entries have been sent they are consumed, leaving no entry behind.
    EXPECT_TRUE(queue_entries(category.queue).empty());
}

// All four categories run both tests. The changes-mode test branches on whether the category has a
// queue.
INSTANTIATE_TEST_SUITE_P(EveryCategory, DateFilters,
                         ::testing::Values(kItemPromotions, kAnyChoice, kGifts, kCombinedPurchase),
                         category_name);

// Has no SetUp of its own, so the test creates the promotion tables itself inside its loop.
class PointSettings : public PromotionTest {};

// Traced through the expected rows: the terminal's day(-1) row keeps its "50" because the head
// office's day(-1) setting is not sent. The day(0) row is overwritten with 100.5 and 3. The day(1)
// row is added, and the 2001 row survives although the head office no longer has it.
TEST_F(PointSettings, SettingsFromTodayOnAreSentInBothModesAndNothingIsEverDeleted) {
    const std::string columns = "INI_DATE, SAL_AMT, CHG_POINT, CHG_DATE, CHG_USER";
    insert(*terminal, "POINT_SET", columns, {day(-1), "50", "1", "old", "old"});
    insert(*terminal, "POINT_SET", columns, {day(0), "50", "1", "old", "old"});
    insert(*terminal, "POINT_SET", columns,
           {"2001/01/01", "10", "1", "gone", "gone"});  // deleted at the head office
    insert(*head_office, "POINT_SET", columns, {day(-1), "100", "2", "new", "U1"});
    insert(*head_office, "POINT_SET", columns, {day(0), "100.5", "3", "new", "U1"});
    // An all-null setting shows how nulls land. SAL_AMT and CHG_POINT stay null, while CHG_DATE
    // and CHG_USER arrive as empty text.
    insert(*head_office, "POINT_SET", columns, {day(1), "<null>", "<null>", "<null>", "<null>"});

    // Both passes share one terminal and expect the same rows. A second send of the same settings
    // therefore changes nothing, and create_promotion_tables leaves the existing POINT_SET rows in
    // place.
    for (transfer::TransferMode mode : {transfer::TransferMode::Full, transfer::TransferMode::Changes}) {
        create_promotion_tables();
        run_category(transfer::promotions::send_points_and_gifts, mode);
        EXPECT_EQ(sorted(*terminal, "SELECT " + columns + " FROM POINT_SET"),
                  (Rows{{"2001/01/01", "10", "1", "gone", "gone"},
                        {day(-1), "50", "1", "old", "old"},
                        {day(0), "100.5", "3", "new", "U1"},
                        {day(1), "<null>", "<null>", "", ""}}));
        // The points half writes no line of its own: the gift line comes after it.
        EXPECT_EQ(output.lines, (std::vector<std::string>{line("贈品資料傳送中...!")}));
    }
}

}  // namespace
}  // namespace promotions_test
