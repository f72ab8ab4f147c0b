// Machine records: the whole head-office machine table upserted by MCH_NO, nothing removed, no log line.
#include <string>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/setup/setup.h"

namespace {

using transfer::TransferMode;
using transfer::setup::send_machine_records;
using zendrel_test::Rows;

// Both sides use the same table and columns; STORE_ID and TOP_ITEMID are read back to show what
// the copy leaves untouched.
constexpr const char* kColumns = "STORE_ID, MCH_IP, MCH_NO, MCH_NAME, TOP_ITEMID";

class MachineRecords : public zendrel_test::CategoryTest {
  protected:
    void add_machine(const std::vector<std::string>& values) { insert(*head_office, "MCH_ITEM", kColumns, values); }
    void add_terminal_machine(const std::vector<std::string>& values) {
        insert(*terminal, "MCH_ITEM", kColumns, values);
    }
    Rows terminal_machines() { return sorted(*terminal, std::string("SELECT ") + kColumns + " FROM MCH_ITEM"); }
};

// Terminal rows are found by MCH_NO: M01 takes the new IP and name, M02 is added, and M09, which
// the head office lacks, stays. A NULL head-office name arrives as empty text.
TEST_F(MachineRecords, UpdatesKnownMachinesAppendsNewOnesAndRemovesNothing) {
    add_machine({"S01", "10.0.0.2", "M01", "first till", "T1"});
    add_machine({"S02", "10.0.0.3", "M02", "<null>", "T2"});
    add_terminal_machine({"OWN", "10.0.0.1", "M01", "old name", "OWN_TOP"});
    add_terminal_machine({"OWN", "10.0.0.9", "M09", "gone at the head office", "<null>"});

    // The second run finds both machines by MCH_NO and updates them again, so nothing is appended
    // twice.
    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        run_category(send_machine_records, mode);
        // The terminal's own STORE_ID and TOP_ITEMID stay on an edited row and stay empty on a new one.
        EXPECT_EQ(terminal_machines(), (Rows{{"<null>", "10.0.0.3", "M02", "", "<null>"},
                                             {"OWN", "10.0.0.2", "M01", "first till", "OWN_TOP"},
                                             {"OWN", "10.0.0.9", "M09", "gone at the head office", "<null>"}}));
        // Only the two head-office rows count; the terminal-only M09 is not counted.
        EXPECT_EQ(context.tally.sent, 2);
    }
    // The category writes no log line in either mode.
    EXPECT_TRUE(output.lines.empty());
    EXPECT_TRUE(output.details.empty());
    EXPECT_EQ(output.progress_maximum, 2);
}

TEST_F(MachineRecords, AnEmptyMachineTableLeavesTheTerminalAloneWithAGaugeOfZero) {
    // The maximum starts at 5, so the expected 0 shows that an empty head-office table resets the
    // gauge.
    output.progress_maximum = 5;
    add_terminal_machine({"OWN", "10.0.0.1", "M01", "old name", "OWN_TOP"});
    run_category(send_machine_records, TransferMode::Full);
    EXPECT_EQ(terminal_machines(), (Rows{{"OWN", "10.0.0.1", "M01", "old name", "OWN_TOP"}}));
    EXPECT_EQ(output.progress_maximum, 0);
    EXPECT_TRUE(output.lines.empty());
}

// Which duplicate gets the update is not fixed, so the test counts names instead of comparing
// rows.
TEST_F(MachineRecords, OfTwoTerminalRowsWithOneMachineNumberOnlyOneIsUpdated) {
    add_machine({"S01", "10.0.0.2", "M01", "new", "T1"});
    add_terminal_machine({"A", "10.0.0.1", "M01", "old", "<null>"});
    add_terminal_machine({"B", "10.0.0.1", "M01", "old", "<null>"});
    run_category(send_machine_records, TransferMode::Full);
    Rows rows = terminal_machines();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row[3] == "new"; }), 1);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row[3] == "old"; }), 1);
}

// The CHECK constraint refuses the M01 row. The category records that one row as a detail and a
// refusal and goes on to write M02, instead of ending as it does when a write raises an error.
TEST_F(MachineRecords, ARowTheTerminalRefusesIsSkippedWithoutALogLineAndTheNextOneIsWritten) {
    terminal->execute(
        "ALTER TABLE MCH_ITEM ADD CONSTRAINT MCH_NAME_NOT_BAD CHECK (MCH_NAME IS NULL OR MCH_NAME <> 'bad')");
    add_machine({"S01", "10.0.0.2", "M01", "bad", "T1"});
    add_machine({"S02", "10.0.0.3", "M02", "good", "T2"});
    run_category(send_machine_records, TransferMode::Full);
    EXPECT_EQ(terminal_machines(), (Rows{{"<null>", "10.0.0.3", "M02", "good", "<null>"}}));
    EXPECT_TRUE(output.lines.empty());
    ASSERT_EQ(output.details.size(), 1u);
    // The detail names the table and the MCH_NO of the refused row.
    EXPECT_NE(output.details[0].find("MCH_ITEM row M01"), std::string::npos) << output.details[0];
    EXPECT_EQ(context.tally.refused, 1);
    EXPECT_EQ(context.tally.sent, 1);
}

}  // namespace
