// Item promotions (PROMOTION) and gifts (GPROMOTION): their tables, their filters and their field mappings.
#include "tests/promotions/promotions_fixture.h"
#include "transfer/catalog.h"
#include "transfer/run/run.h"

namespace promotions_test {
namespace {

using transfer::TransferMode;

// ---- the field mappings, case by case ----

struct MappingCase {
    // The case's name is used as the test-name suffix in INSTANTIATE_TEST_SUITE_P, so it must be a
    // valid identifier and unique.
    const char* name;
    // Points to one of the global category constants; mapped_columns relies on this address to
    // recognise item promotions.
    const BillCategory* category;
    Fields master;                     ///< bill fields beyond number and dates
    Fields line;                       ///< line fields beyond bill and TEMPPRODID
    std::vector<std::string> full;     ///< the terminal's mapped columns after a full transfer
    std::vector<std::string> changes;  ///< the same after a changes-only transfer
};

// googletest finds this PrintTo by argument-dependent lookup, so failure messages show the case's
// name rather than raw bytes.
void PrintTo(const MappingCase& mapping, std::ostream* out) { *out << mapping.name; }

// Every case starts from PSALE_PRICE 90, VIP_PRICE 80 and nothing else set.
const Fields kPrices = {{"PSALE_PRICE", "90"}, {"VIP_PRICE", "80"}};

// Item columns: VIP_PRICE, N_QTY, G_QTY, OVER_AMT, PACK_QTY, PLIMIT_QTY.
const MappingCase kMappingCases[] = {
    {"ItemDefaults",
     &kItemPromotions,
     {},
     {},
     {"80", "1", "0", "0", "1", "0"},
     {"80", "1", "0", "0", "1", "0"}},
    {"ItemVipPriceNull",
     &kItemPromotions,
     {},
     {{"VIP_PRICE", "<null>"}},
     {"90", "1", "0", "0", "1", "0"},
     {"<null>", "1", "0", "0", "1", "0"}},
    {"ItemQuantityTakesThePackSize",
     &kItemPromotions,
     {},
     {{"N_QTY", "3"}, {"PACK_QTY", "6"}},
     {"80", "6", "0", "0", "6", "0"},
     {"80", "6", "0", "0", "6", "0"}},
    {"ItemQuantityWithoutPackSize",
     &kItemPromotions,
     {},
     {{"N_QTY", "3"}},
     {"80", "<null>", "0", "0", "1", "0"},
     {"80", "<null>", "0", "0", "1", "0"}},
    // 2.5 into the whole-number N_QTY rounds half away from zero; as PACK_QTY it is no whole number at all.
    {"ItemFractionalPackSize",
     &kItemPromotions,
     {},
     {{"N_QTY", "3"}, {"PACK_QTY", "2.5"}},
     {"80", "3", "0", "0", "1", "0"},
     {"80", "3", "0", "0", "1", "0"}},
    {"ItemGiftQuantity",
     &kItemPromotions,
     {},
     {{"G_QTY", "2"}},
     {"80", "1", "2", "0", "1", "0"},
     {"80", "1", "2", "0", "1", "0"}},
    {"ItemThresholdWhole",
     &kItemPromotions,
     {{"OVER_AMT", "150"}},
     {{"PLIMIT_QTY", "4"}},
     {"80", "1", "0", "150", "1", "4"},
     {"80", "1", "0", "150", "1", "4"}},
    {"ItemThresholdFraction",
     &kItemPromotions,
     {{"OVER_AMT", "99.5"}},
     {{"PLIMIT_QTY", "2.5"}},
     {"80", "1", "0", "0", "1", "0"},
     {"80", "1", "0", "0", "1", "0"}},
    // Gift columns: VIP_PRICE, N_QTY, G_QTY, OVER_AMT.
    {"GiftDefaults", &kGifts, {}, {}, {"80", "0", "0", "0"}, {"80", "0", "0", "0"}},
    {"GiftVipPriceNull",
     &kGifts,
     {},
     {{"VIP_PRICE", "<null>"}},
     {"90", "0", "0", "0"},
     {"<null>", "0", "0", "0"}},
    {"GiftQuantityIsItsOwn",
     &kGifts,
     {},
     {{"N_QTY", "3"}, {"G_QTY", "2"}},
     {"80", "3", "2", "0"},
     {"80", "3", "2", "0"}},
    {"GiftThresholdWhole",
     &kGifts,
     {{"OVER_AMT", "150"}},
     {},
     {"80", "0", "0", "150"},
     {"80", "0", "0", "150"}},
    {"GiftThresholdFraction",
     &kGifts,
     {{"OVER_AMT", "99.5"}},
     {},
     {"80", "0", "0", "0"},
     {"80", "0", "0", "0"}},
};

// Each case writes one bill B1 with one line and reads back only the mapped columns. Some cases
// differ between modes; in ItemVipPriceNull, for example, a full transfer fills the null VIP_PRICE
// with the sale price 90 while the changes-only run writes null.
class Mapping : public PromotionTest, public ::testing::WithParamInterface<MappingCase> {
  protected:
    // Returns the single row's values. Any other row count comes back as one "rows: n" entry, so
    // the assertion prints the count instead of a misleading column list.
    std::vector<std::string> mapped_columns() {
        const BillCategory& category = *GetParam().category;
        std::string columns = "VIP_PRICE, N_QTY, G_QTY, OVER_AMT";
        // An address comparison works because every MappingCase points at the shared constants
        // rather than at copies.
        if (&category == &kItemPromotions) columns += ", PACK_QTY, PLIMIT_QTY";
        Rows rows = sorted(*terminal, "SELECT " + columns + " FROM " + category.terminal_table);
        return rows.size() == 1 ? rows[0] : std::vector<std::string>{"rows: " + std::to_string(rows.size())};
    }
};

// The full run writes the row first. The queued CHANGE then makes the changes-only run replace
// B1's rows, so exactly one row is read in each mode.
TEST_P(Mapping, BothModesWriteTheMappedValues) {
    const MappingCase& mapping = GetParam();
    const BillCategory& category = *mapping.category;
    create_promotion_tables();
    add_bill(category, "B1", day(-1), day(1), mapping.master);
    // Every line carries PSALE_PRICE 90 and VIP_PRICE 80, combined with the case's own line
    // fields.
    add_line(category, "B1", "1", joined(kPrices, mapping.line));

    run_full(category);
    EXPECT_EQ(mapped_columns(), mapping.full) << "full transfer";

    queue(category.queue, "B1", "CHANGE");
    run_changes(category);
    EXPECT_EQ(mapped_columns(), mapping.changes) << "changes-only transfer";
}

// Test names come from the case names, such as
// Cases/Mapping.BothModesWriteTheMappedValues/ItemDefaults.
INSTANTIATE_TEST_SUITE_P(Cases, Mapping, ::testing::ValuesIn(kMappingCases),
                         [](const ::testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// ---- tables, filters and texts, for both kinds ----

class PromotionLines : public PromotionTest, public ::testing::WithParamInterface<BillCategory> {
  protected:
    // Bound at construction from the suite parameter, which is either kItemPromotions or kGifts.
    const BillCategory& category = GetParam();
    // Compares the names as text, because the parameter is a copy of the constant and not the
    // constant itself.
    bool item() const { return std::string(category.name) == kItemPromotions.name; }
    // The category's log line text is chosen by kind; tests compare it through line().
    std::string log_text() const { return item() ? "販促資料傳送中...!" : "贈品資料傳送中...!"; }

    /// The driver's run of this one category on the test terminal.
    void run_through_driver(TransferMode mode) {
        // A single terminal entry whose label joins the store and the bracketed address.
        output.terminals = {{kAddress, kMachine, std::string(kStore) + ",[" + kAddress + "]"}};
        // Checks terminal 0, the only entry in the list.
        output.checked_terminals = {0};
        output.path = terminal_db.path();
        output.mode = mode;
        // The same number is both the only checked category and the key mapped to this category's
        // transfer function, so the driver runs this category alone.
        int number = item() ? 6 : 12;
        output.checked_categories = {number};
        transfer::Transfer run(*head_office, settings, output, {{number, category.transfer}});
        run.run();
    }
};

// PromotionLines does not create the tables in SetUp, so the terminal starts without the
// category's table. For item promotions N_QTY stays null because the line has no PACK_QTY, as in
// ItemQuantityWithoutPackSize; for gifts it keeps its own 3.
TEST_P(PromotionLines, AFullTransferCreatesAMissingTableWithEveryColumnItWrites) {
    add_bill(category, "B1", day(-1), day(1), {{"OVER_AMT", "150"}});
    add_line(category, "B1", "1", {{"N_QTY", "3"}});

    run_full(category);

    EXPECT_EQ(sorted(*terminal, std::string("SELECT MASTERBILLID, TEMPPRODID, N_QTY, OVER_AMT FROM ") +
                                    category.terminal_table),
              (Rows{{"B1", "1", item() ? "<null>" : "3", "150"}}));
    if (item()) {
        // Columns the item transfer fills without a head office source arrive as 0 for PLIMIT_QTY
        // and empty text for POINT_YN.
        EXPECT_EQ(sorted(*terminal, "SELECT PLIMIT_QTY, POINT_YN FROM PROMOTION"), (Rows{{"0", ""}}));
    }
    EXPECT_EQ(output.lines, (std::vector<std::string>{line(log_text())}));
}

// A scheduled changes-only run may be a terminal's first transfer: it creates the table as a full one does, so
// the queued bill arrives and the queue is consumed.
TEST_P(PromotionLines, AChangesOnlyTransferToATerminalWithoutTheTableCreatesItAndSendsTheQueuedBill) {
    // Again the terminal has no table, and the changes run goes through the full driver rather
    // than calling the category directly.
    add_current_bill(category, "B1", {"1"});
    queue(category.queue, "B1", "CHANGE");

    run_through_driver(TransferMode::Changes);

    // The driver must reach the terminal and finish with its completion line, writing no detail on
    // the way.
    for (const std::string& logged : output.lines) EXPECT_EQ(logged.find("Connect Error"), std::string::npos) << logged;
    EXPECT_NE(std::find(output.lines.begin(), output.lines.end(), line(" 傳送完成...!")), output.lines.end());
    EXPECT_TRUE(output.details.empty()) << testing::PrintToString(output.details);
    EXPECT_EQ(terminal_lines(category), (Rows{{"B1", "1", "B1/1"}}));
    EXPECT_TRUE(queue_entries(category.queue).empty());
}

// A bill with BILL_TYPE "2" is left out in both modes, while a bill whose type is null is sent.
TEST_P(PromotionLines, AVoidBillIsNeverSentAndABillWithoutTypeIs) {
    create_promotion_tables();
    add_bill(category, "VOID", day(-1), day(1), {{"BILL_TYPE", "2"}});
    add_bill(category, "NO_TYPE", day(-1), day(1), {{"BILL_TYPE", "<null>"}});
    add_line(category, "VOID", "1");
    add_line(category, "NO_TYPE", "1");

    run_full(category);
    EXPECT_EQ(terminal_lines(category), (Rows{{"NO_TYPE", "1", "NO_TYPE/1"}}));

    queue(category.queue, "VOID", "CHANGE");
    queue(category.queue, "NO_TYPE", "CHANGE");
    // An "old" VOID row is placed on the terminal only now, so the later check shows the changes
    // run did not remove it.
    add_terminal_line(category, "VOID", "1");
    run_changes(category);
    // The void bill's queued change finds no line: the terminal keeps what it had.
    EXPECT_EQ(terminal_lines(category), (Rows{{"NO_TYPE", "1", "NO_TYPE/1"}, {"VOID", "1", "old"}}));
}

// Worked example: long_reason has 150 bytes and is cut to the column's 100. big5_reason is "A"
// plus 60 two-byte pieces, 121 bytes in all; keeping 100 bytes would split the 50th piece, so 99
// bytes remain, 1 + 49 × 2.
TEST_P(PromotionLines, TextsAreCutToTheirColumnNeverInsideACharacterAndNullTextsAreEmpty) {
    create_promotion_tables();
    std::string long_reason(150, 'R');
    std::string big5_reason = "A";
    // Alternates between the first and second two-byte pieces of kGreenTea, so every piece
    // boundary falls on an odd byte offset.
    for (int i = 0; i < 60; ++i) big5_reason += kGreenTea.substr(static_cast<size_t>(i % 2) * 2, 2);
    add_bill(category, "LONG", day(-1), day(1), {{"REASON", long_reason}});
    add_bill(category, "BIG5", day(-1), day(1), {{"REASON", big5_reason}});
    add_line(category, "LONG", "1", {{"PROD_NAME", kGreenTea + kPromotion}});
    // A null PROD_NAME arrives as empty text. G_PROD_NAME and BILL_DATE, which are not set, are
    // empty as well.
    add_line(category, "BIG5", "1", {{"PROD_NAME", "<null>"}});
    const std::string query =
        std::string("SELECT MASTERBILLID, REASON, PROD_NAME, G_PROD_NAME, BILL_DATE FROM ") +
        category.terminal_table;
    const Rows expected = {{"BIG5", big5_reason.substr(0, 99), "", "", ""},
                           {"LONG", long_reason.substr(0, 100), kGreenTea + kPromotion, "", ""}};

    run_full(category);
    EXPECT_EQ(sorted(*terminal, query), expected);

    queue(category.queue, "LONG", "CHANGE");
    queue(category.queue, "BIG5", "CHANGE");
    run_changes(category);
    EXPECT_EQ(sorted(*terminal, query), expected);
}

// Every line is refused. Gifts are upserted row by row and lose nothing; the item promotions, replaced whole,
// keep their previous table and say so with one data-error line rather than leave the tills without promotions.
TEST_P(PromotionLines, AColumnMissingOnTheTerminalCostsEveryRowAndLeavesThePreviousLinesInAFullTransfer) {
    // With OVER_AMT dropped, both lines of B1 are refused. The gift table keeps OLD because
    // refused upserts change nothing. The item table also keeps OLD because its replacement is
    // abandoned, which adds the data-error line and a third detail naming the column.
    create_promotion_tables();
    add_terminal_line(category, "OLD", "1");
    terminal->execute(std::string("ALTER TABLE ") + category.terminal_table + " DROP OVER_AMT");
    add_current_bill(category, "B1", {"1", "2"});

    run_full(category);

    EXPECT_EQ(terminal_lines(category), (Rows{{"OLD", "1", "old"}}));
    // Only the item promotions table is replaced as a whole; that decides the extra log line and
    // detail.
    const bool replaced = category.terminal_table == std::string("PROMOTION");
    std::vector<std::string> expected_lines = {line(log_text())};
    if (replaced) expected_lines.push_back("PROMOTIONData Error...!");
    EXPECT_EQ(output.lines, expected_lines);
    EXPECT_EQ(context.tally.refused, 2);
    ASSERT_EQ(output.details.size(), replaced ? 3u : 2u);
    if (replaced) {
        EXPECT_NE(output.details[2].find("OVER_AMT"), std::string::npos) << output.details[2];
    }
}

// Combined purchases and any-choice bills have neither these tables nor these texts, so only the
// two kinds run here.
INSTANTIATE_TEST_SUITE_P(BothKinds, PromotionLines, ::testing::Values(kItemPromotions, kGifts),
                         category_name);

// ---- item promotions only ----

class ItemPromotions : public PromotionTest {
  protected:
    // Each item-promotion test starts with the tables in place.
    void SetUp() override {
        PromotionTest::SetUp();
        create_promotion_tables();
    }
};

// A line with STOP_SALE "Y" and a line with a null STOP_SALE are both left out; only a line with
// the default value is sent, in either mode.
TEST_F(ItemPromotions, OnlyLinesOnSaleAreSentInEitherMode) {
    add_bill(kItemPromotions, "B1", day(-1), day(1));
    add_line(kItemPromotions, "B1", "ON_SALE");
    add_line(kItemPromotions, "B1", "STOPPED", {{"STOP_SALE", "Y"}});
    add_line(kItemPromotions, "B1", "NO_FLAG", {{"STOP_SALE", "<null>"}});
    const Rows expected = {{"B1", "ON_SALE", "B1/ON_SALE"}};

    run_full(kItemPromotions);
    EXPECT_EQ(terminal_lines(kItemPromotions), expected);

    queue(kItemPromotions.queue, "B1", "CHANGE");
    run_changes(kItemPromotions);
    EXPECT_EQ(terminal_lines(kItemPromotions), expected);
}

// The table is emptied even though no current line replaces it. The gauge is never set, so both
// maximum and value stay at -1.
TEST_F(ItemPromotions, AFullTransferWithNothingCurrentEmptiesTheTableAndLeavesTheGauge) {
    add_terminal_line(kItemPromotions, "OLD", "1");
    add_bill(kItemPromotions, "FUTURE", day(1), day(2));
    add_line(kItemPromotions, "FUTURE", "1");

    run_full(kItemPromotions);

    EXPECT_TRUE(terminal_lines(kItemPromotions).empty());
    EXPECT_EQ(output.progress_maximum, -1);
    EXPECT_EQ(output.progress_value, -1);
}

// OLD's bill is not at the head office, yet the whole-table replacement removes it.
TEST_F(ItemPromotions, AFullTransferReplacesRowsOfBillsNoLongerCurrent) {
    add_terminal_line(kItemPromotions, "OLD", "1");
    add_current_bill(kItemPromotions, "B1", {"1"});

    run_full(kItemPromotions);

    EXPECT_EQ(terminal_lines(kItemPromotions), (Rows{{"B1", "1", "B1/1"}}));
}

TEST_F(ItemPromotions, AValueTheTerminalCannotTakeCostsTheRowInAFullTransferAndTheTerminalInAChangesOnlyOne) {
    add_terminal_line(kItemPromotions, "B1", "1");
    add_bill(kItemPromotions, "B1", day(-1), day(1));
    add_line(kItemPromotions, "B1", "1");
    // N_QTY takes the pack size, which is far beyond the terminal's whole-number column.
    add_line(kItemPromotions, "B1", "2", {{"N_QTY", "1"}, {"PACK_QTY", "9999999999"}});
    add_line(kItemPromotions, "B1", "3");

    run_full(kItemPromotions);
    EXPECT_EQ(terminal_lines(kItemPromotions), (Rows{{"B1", "1", "B1/1"}, {"B1", "3", "B1/3"}}));
    EXPECT_EQ(output.lines, (std::vector<std::string>{line("販促資料傳送中...!")}));
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("N_QTY"), std::string::npos) << output.details[0];

    // The table is reset to a single "old" row of B1 so the changes run can be seen to leave it
    // untouched.
    terminal->execute("DELETE FROM PROMOTION");
    add_terminal_line(kItemPromotions, "B1", "1");
    queue(kItemPromotions.queue, "B1", "CHANGE");
    // The same value makes the changes-only run throw. B1 keeps its "old" row and the entry stays
    // marked "W" for the next run.
    EXPECT_THROW(run_changes(kItemPromotions), transfer::DatabaseError);
    EXPECT_EQ(terminal_lines(kItemPromotions), (Rows{{"B1", "1", "old"}}));
    EXPECT_EQ(queue_entries(kItemPromotions.queue), (Rows{{kMachine, "B1", "CHANGE", "W"}}));
}

}  // namespace
}  // namespace promotions_test
