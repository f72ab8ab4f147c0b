// Shifts: added or updated by WRK_NO in both modes, START and OVE_ included, never removed.
#include "tests/members/members_fixture.h"
#include "transfer/database/database_error.h"

namespace members_test {
namespace {

// Every shift test runs once per mode, because shifts behave the same in both.
class Shifts : public MembersTest, public ::testing::WithParamInterface<TransferMode> {
  protected:
    // START_TIME arrives in the terminal's START column and END_TIME in OVE_, as terminal_shifts
    // shows.
    void add_shift(const std::string& number, const std::string& start, const std::string& end,
                   const std::string& allowance = "5") {
        insert(*head_office, "WRK_ITEM", "WRK_NO, WRK_NAME, WRK_ALOW, START_TIME, END_TIME, WORK_TIME",
               {number, "shift " + number, allowance, start, end, "8.5"});
    }
    Rows terminal_shifts() {
        return sorted(*terminal,
                      "SELECT WRK_NO, WRK_NAME, WRK_ALOW, \"START\", OVE_, WORK_TIME FROM LOC_WRK");
    }
    void send() { run_category(transfer::members::send_shifts, GetParam()); }
};

// W1 is overwritten with the head office's values, W2 is added, and W9, which is absent at the
// head office, keeps its row with NULL times.
TEST_P(Shifts, ShiftsAreAddedOrUpdatedWithTheirTimesAndRemovedOnesStay) {
    insert(*terminal, "LOC_WRK", "WRK_NO, WRK_NAME, WRK_ALOW, \"START\", OVE_, WORK_TIME",
           {"W1", "old", "0", "07:00", "15:00", "8"});
    insert(*terminal, "LOC_WRK", "WRK_NO, WRK_NAME", {"W9", "gone at head office"});
    add_shift("W1", "08:00", "16:30");
    add_shift("W2", "16:30", "23:00");
    send();
    EXPECT_EQ(terminal_shifts(),
              (Rows{{"W1", "shift W1", "5", "08:00", "16:30", "8.5"},
                    {"W2", "shift W2", "5", "16:30", "23:00", "8.5"},
                    {"W9", "gone at head office", "<null>", "<null>", "<null>", "<null>"}}));
    // The progress line is the address followed directly by the text, without the space the staff
    // line has. The gauge counts the two head-office shifts.
    EXPECT_EQ(output.lines, (std::vector<std::string>{std::string(kAddress) + "班別資料傳送中...!"}));
    EXPECT_EQ(output.progress_maximum, 2);
}

// The progress line is written even when there is nothing to send. The gauge maximum is then 0,
// and the terminal's rows are untouched.
TEST_P(Shifts, AnEmptyHeadOfficeWritesTheLineSetsTheGaugeToZeroAndChangesNothing) {
    insert(*terminal, "LOC_WRK", "WRK_NO, WRK_NAME", {"W1", "kept"});
    send();
    EXPECT_EQ(sorted(*terminal, "SELECT WRK_NO, WRK_NAME FROM LOC_WRK"), (Rows{{"W1", "kept"}}));
    EXPECT_EQ(output.lines.size(), 1u);
    EXPECT_EQ(output.progress_maximum, 0);
}

// The NULL allowance makes W2's write throw. W1, written before it, is not undone, so only W1 is
// on the terminal.
TEST_P(Shifts, AShiftWithoutAnAllowanceEndsTheTurnAndTheShiftsBeforeItStay) {
    add_shift("W1", "08:00", "16:00");
    add_shift("W2", "16:00", "23:00", "<null>");  // copied as an empty text into a number column
    EXPECT_THROW(send(), transfer::DatabaseError);
    EXPECT_EQ(sorted(*terminal, "SELECT WRK_NO FROM LOC_WRK"), (Rows{{"W1"}}));
}

// A missing OVE_ column makes the very first write fail, and the error is passed on rather than
// swallowed.
TEST_P(Shifts, ATerminalWithoutTheEndTimeColumnEndsTheTurn) {
    terminal->execute("ALTER TABLE LOC_WRK DROP OVE_");
    add_shift("W1", "08:00", "16:00");
    EXPECT_THROW(send(), transfer::DatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Members, Shifts, ::testing::Values(TransferMode::Full, TransferMode::Changes),
                         [](const auto& info) {
                             return info.param == TransferMode::Full ? "Full" : "Changes";
                         });

}  // namespace
}  // namespace members_test
