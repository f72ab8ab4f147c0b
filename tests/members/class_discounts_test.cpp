// Member class discounts: the table every terminal gets in every run, and the discount levels (category 11).
#include <algorithm>
#include <set>

#include "tests/members/members_fixture.h"
#include "tests/support/prepared_statements.h"
#include "transfer/database/database_error.h"
#include "transfer/run/run.h"

namespace members_test {
namespace {

class ClassDiscounts : public MembersTest {
  protected:
    // REMARK is "r " plus the product class, so each expected row shows which source row it came
    // from.
    void add_discount(const std::string& member_class, const std::string& product_class,
                      const std::string& discount, const std::string& name = "name") {
        insert(*head_office, "MEMLEVEL_PDCLASS_DIS",
               "MEM_CLASSID, PD_CLASSID, PD_CLASSNAME, DISCOUNT, REMARK",
               {member_class, product_class, name, discount, "r " + product_class});
    }
    // A terminal-only row with just key and discount, present so the tests can see whether the old
    // table survives.
    void add_terminal_discount(const std::string& member_class, const std::string& product_class) {
        insert(*terminal, "MEMLEVEL_PDCLASS_DIS", "MEM_CLASSID, PD_CLASSID, DISCOUNT",
               {member_class, product_class, "1"});
    }
    Rows terminal_discounts() {
        return sorted(
            *terminal,
            "SELECT MEM_CLASSID, PD_CLASSID, PD_CLASSNAME, DISCOUNT, REMARK FROM MEMLEVEL_PDCLASS_DIS");
    }
    // Always a changes-only run, yet the table is expected to be replaced whole.
    void send() { run_category(transfer::members::send_class_discounts, TransferMode::Changes); }
};

// Discounts arrive as numbers: 85.5 stays, " 90 " becomes 90 and 0 stays 0, while NULL, "abc" and
// empty text all become 100. The terminal's OLD row vanishes since the table is replaced, and the
// gauge maximum is the 6 head-office rows.
TEST_F(ClassDiscounts, TheTerminalTableBecomesTheHeadOfficeTableWithDiscountsThatAreNoNumberAt100) {
    add_terminal_discount("OLD", "P1");
    add_discount("V1", "P1", "85.5");
    add_discount("V1", "P2", "<null>");
    add_discount("V1", "P3", "abc");
    add_discount("V1", "P4", "");
    add_discount("V2", "P1", " 90 ");
    add_discount("V2", "P2", "0");
    send();
    EXPECT_EQ(terminal_discounts(), (Rows{{"V1", "P1", "name", "85.5", "r P1"},
                                          {"V1", "P2", "name", "100", "r P2"},
                                          {"V1", "P3", "name", "100", "r P3"},
                                          {"V1", "P4", "name", "100", "r P4"},
                                          {"V2", "P1", "name", "90", "r P1"},
                                          {"V2", "P2", "name", "0", "r P2"}}));
    EXPECT_EQ(output.lines, (std::vector<std::string>{std::string(kAddress) + " 會員類別折扣傳送中...!"}));
    EXPECT_EQ(output.progress_maximum, 6);
}

TEST_F(ClassDiscounts, EachRowIsInsertedWithTheDiscountStatementOfTheSystem) {
    add_discount("V1", "P1", "85.5");
    add_discount("V1", "P2", "90");
    // Row by row, as an InterBase terminal gets them (a Firebird terminal gets the whole replacement in one block).
    settings.classic_terminal_writes = true;
    send();
    // The exact statement text, line break and trailing spaces included, must be among those
    // prepared on the terminal; on failure every prepared text is printed.
    EXPECT_TRUE(zendrel_test::prepared_statement_texts(terminal_db).count(zendrel_test::as_sent(
        "Insert into MEMLEVEL_PDCLASS_DIS(MEM_CLASSID,PD_CLASSID,PD_CLASSNAME,DISCOUNT,REMARK) \n"
        " VALUES(:MEM_CLASSID,:PD_CLASSID,:PD_CLASSNAME,:DISCOUNT,:REMARK) ")))
        << testing::PrintToString(zendrel_test::prepared_statement_texts(terminal_db));
}

// An empty source is not a no-op here: the replacement still deletes the terminal rows.
TEST_F(ClassDiscounts, AnEmptyHeadOfficeTableEmptiesTheTerminalTable) {
    add_terminal_discount("OLD", "P1");
    send();
    EXPECT_TRUE(terminal_discounts().empty());
    EXPECT_EQ(output.progress_maximum, -1);  // the gauge is left alone
}

// V1/P1 twice makes the terminal refuse the second insert; the error must carry the RefusedWrite
// category and the whole replacement must roll back, so OLD/P1 survives.
TEST_F(ClassDiscounts, ADuplicateHeadOfficePairEndsTheTurnAndKeepsTheOldTable) {
    add_terminal_discount("OLD", "P1");
    add_discount("V1", "P1", "80");
    add_discount("V1", "P2", "70");
    add_discount("V1", "P1", "60");  // the head office has no key on the pair
    try {
        send();
        FAIL() << "the duplicate pair went unnoticed";
    } catch (const transfer::DatabaseError& error) {
        EXPECT_EQ(error.category(), transfer::DatabaseError::Category::RefusedWrite) << error.what();
    }
    EXPECT_EQ(sorted(*terminal, "SELECT MEM_CLASSID, PD_CLASSID FROM MEMLEVEL_PDCLASS_DIS"),
              (Rows{{"OLD", "P1"}}));
}

// The step belongs to no category: the driver runs it for every terminal it reaches.
TEST_F(ClassDiscounts, TheDriverRunsItForEveryTerminalWithOrWithoutCheckedCategories) {
    add_discount("V1", "P1", "80");
    // The driver takes its terminal list from the output: the terminal database path, one
    // terminal, and that terminal (index 0) checked.
    output.path = terminal_db.path();
    output.terminals = {{kAddress, "0001", "S01,[x]"}};
    output.checked_terminals = {0};
    // One pass with no category checked and one with only category 2 checked; the class discounts
    // must arrive in both.
    for (auto checked : {std::set<int>{}, std::set<int>{2}}) {
        output.lines.clear();
        output.checked_categories = checked;
        // Emptied before each pass so the second pass has to copy the row again on its own.
        terminal->execute("DELETE FROM MEMLEVEL_PDCLASS_DIS");
        // The whole driver over transfer_steps runs here, not a single category function.
        transfer::Transfer run(*head_office, settings, output, transfer::transfer_steps());
        run.run();
        // On failure the per-terminal details are printed.
        EXPECT_EQ(run.failed_terminals(), 0) << testing::PrintToString(output.details);
        EXPECT_NE(std::find(output.lines.begin(), output.lines.end(),
                            std::string(kAddress) + " 會員類別折扣傳送中...!"),
                  output.lines.end())
            << testing::PrintToString(output.lines);
        EXPECT_EQ(sorted(*terminal, "SELECT MEM_CLASSID, PD_CLASSID FROM MEMLEVEL_PDCLASS_DIS"),
                  (Rows{{"V1", "P1"}}));
    }
}

class DiscountLevels : public MembersTest {
  protected:
    Rows terminal_levels() {
        return sorted(*terminal, "SELECT CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT FROM MEMDIS_LEVEL");
    }
    // Always a full run, unlike the class discounts above.
    void send() { run_category(transfer::members::send_discount_levels, TransferMode::Full); }
};

// V1/1 exists on both sides and is overwritten in every column, a NULL HI_AMT and I_DISCOUNT
// included; V1/2 is added and V9/1, absent from the head office, stays. No progress line is
// written, but the gauge maximum is the 2 head-office rows.
TEST_F(DiscountLevels, LevelsAreUpdatedWholeOrAddedAndTheTerminalsOwnStay) {
    insert(*terminal, "MEMDIS_LEVEL", "CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT",
           {"V1", "1", "0", "999", "95"});
    insert(*terminal, "MEMDIS_LEVEL", "CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT",
           {"V9", "1", "0", "1", "99"});
    insert(*head_office, "MEMDIS_LEVEL", "CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT",
           {"V1", "1", "0", "<null>", "90"});
    insert(*head_office, "MEMDIS_LEVEL", "CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT",
           {"V1", "2", "1000.5", "5000", "<null>"});
    send();
    EXPECT_EQ(terminal_levels(), (Rows{{"V1", "1", "0", "<null>", "90"},
                                       {"V1", "2", "1000.5", "5000", "<null>"},
                                       {"V9", "1", "0", "1", "99"}}));
    EXPECT_TRUE(output.lines.empty());
    EXPECT_EQ(output.progress_maximum, 2);
}

// Unlike the class discounts, an empty source leaves the terminal table as it was and the gauge at
// -1.
TEST_F(DiscountLevels, AnEmptyHeadOfficeTableChangesNothing) {
    insert(*terminal, "MEMDIS_LEVEL", "CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT",
           {"V1", "1", "0", "999", "95"});
    send();
    EXPECT_EQ(terminal_levels(), (Rows{{"V1", "1", "0", "999", "95"}}));
    EXPECT_EQ(output.progress_maximum, -1);
}

}  // namespace
}  // namespace members_test
