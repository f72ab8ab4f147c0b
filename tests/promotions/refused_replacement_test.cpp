// A replacement the terminal refuses as a whole is rolled back, and what the category reports follows what was
// committed: the rows it had emptied stay on the terminal and are not counted as removed, by the transfer and by
// the dry run alike.
#include <memory>

#include "tests/promotions/promotions_fixture.h"
#include "transfer/shared/table_models.h"

namespace promotions_test {
namespace {

class RefusedReplacement : public PromotionTest, public ::testing::WithParamInterface<transfer::RunPurpose> {};

TEST_P(RefusedReplacement, RemovesNothingAndCountsNothingRemoved) {
    create_promotion_tables();
    add_terminal_line(kItemPromotions, "OLD", "1");
    add_terminal_line(kItemPromotions, "OLD", "2");
    // A terminal whose REASON holds numbers cannot take the head office's text: every line is refused, by the
    // server's conversion and by the dry run's copy alike.
    terminal->execute("ALTER TABLE PROMOTION DROP REASON");
    terminal->execute("ALTER TABLE PROMOTION ADD REASON INTEGER");
    add_current_bill(kItemPromotions, "B1", {"1", "2"});
    head_office->execute("UPDATE PSALE_MASTER SET REASON = 'not a number'");
    std::shared_ptr<transfer::ModelledTables> model;
    if (GetParam() == transfer::RunPurpose::DryRun) {
        model = std::make_shared<transfer::ModelledTables>(context);
        context.terminal_tables = model;
    }

    run_full(kItemPromotions);

    EXPECT_EQ(terminal_lines(kItemPromotions), (Rows{{"OLD", "1", "old"}, {"OLD", "2", "old"}}));
    EXPECT_EQ(context.tally.refused, 2) << testing::PrintToString(output.details);
    EXPECT_EQ(context.tally.sent, 0);
    EXPECT_EQ(context.tally.removed, 0);
    EXPECT_EQ(output.lines, (std::vector<std::string>{line("販促資料傳送中...!"), "PROMOTIONData Error...!"}));
    if (!model) return;
    // The copy the undo put back is the terminal's table again, down to which rows the run wrote (none).
    bool compared = false;
    for (const transfer::TableDifferences& table : model->differences()) {
        if (table.table != "PROMOTION") continue;
        compared = true;
        EXPECT_TRUE(table.in_sync());
        EXPECT_EQ(table.extra, 0);
    }
    EXPECT_TRUE(compared);
}

INSTANTIATE_TEST_SUITE_P(TransferAndDryRun, RefusedReplacement,
                         ::testing::Values(transfer::RunPurpose::Transfer, transfer::RunPurpose::DryRun),
                         [](const ::testing::TestParamInfo<transfer::RunPurpose>& info) {
                             return info.param == transfer::RunPurpose::Transfer ? "Transfer" : "DryRun";
                         });

}  // namespace
}  // namespace promotions_test
