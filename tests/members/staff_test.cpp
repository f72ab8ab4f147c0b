// Staff: a full transfer makes the terminal list equal to the head office's, changes-only adds and updates.
#include "tests/members/members_fixture.h"
#include "transfer/database/database_error.h"

namespace members_test {
namespace {

// EMPLOYEE_ID arrives as LAB_NO, EMPLOYEE_NAME as CNAME, PASS_WD as PASSW, and CHK_CODE keeps its
// name.
class Staff : public MembersTest {
  protected:
    void add_employee(const std::string& id, const std::string& name, const std::string& password,
                      const std::string& check_code) {
        insert(*head_office, "EMPLOYEE", "EMPLOYEE_ID, EMPLOYEE_NAME, PASS_WD, CHK_CODE",
               {id, name, password, check_code});
    }
    // Earlier terminal staff get "old" for both password and check code, so an update is visible.
    void add_terminal_staff(const std::string& number, const std::string& name) {
        insert(*terminal, "LOC_PERS", "LAB_NO, CNAME, PASSW, CHK_CODE", {number, name, "old", "old"});
    }
    Rows terminal_staff() { return sorted(*terminal, "SELECT LAB_NO, CNAME, PASSW, CHK_CODE FROM LOC_PERS"); }
    void send(TransferMode mode) { run_category(transfer::members::send_staff, mode); }
};

struct StaffCase {
    const char* name;
    TransferMode mode;
    Rows expected;
};

class StaffModes : public Staff, public ::testing::WithParamInterface<StaffCase> {};

// E1 is updated and E2 is added, with its NULL password arriving as "". E9, absent at the head
// office, is removed only in the Full case.
TEST_P(StaffModes, EveryEmployeeIsAddedOrUpdatedAndOnlyAFullTransferRemoves) {
    add_terminal_staff("E1", "before");
    add_terminal_staff("E9", "left the chain");
    add_employee("E1", "Chen", "new-pass", "C1");
    add_employee("E2", "Wu", "<null>", "C2");
    send(GetParam().mode);
    EXPECT_EQ(terminal_staff(), GetParam().expected);
    // The staff line has a space between the address and the text; the gauge counts the two
    // employees.
    EXPECT_EQ(output.lines, (std::vector<std::string>{std::string(kAddress) + " 人員資料傳送中...!"}));
    EXPECT_EQ(output.progress_maximum, 2);
}

INSTANTIATE_TEST_SUITE_P(Members, StaffModes,
                         ::testing::Values(StaffCase{"Full",
                                                     TransferMode::Full,
                                                     {{"E1", "Chen", "new-pass", "C1"},
                                                      {"E2", "Wu", "", "C2"}}},
                                           StaffCase{"Changes",
                                                     TransferMode::Changes,
                                                     {{"E1", "Chen", "new-pass", "C1"},
                                                      {"E2", "Wu", "", "C2"},
                                                      {"E9", "left the chain", "old", "old"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes-only with no employees leaves the terminal's staff as they were, while Full leaves the
// terminal with none.
TEST_F(Staff, AFullTransferOfAnEmptyHeadOfficeEmptiesTheTerminalAndChangesOnlyKeepsIt) {
    add_terminal_staff("E1", "before");
    send(TransferMode::Changes);
    EXPECT_EQ(terminal_staff().size(), 1u);
    send(TransferMode::Full);
    EXPECT_TRUE(terminal_staff().empty());
}

// The dropped CHK_CODE makes the full transfer throw. Afterwards E1 is still present, so the
// removal of old staff does not outlast the failure.
TEST_F(Staff, AFailedFullTransferKeepsThePreviousStaff) {
    add_terminal_staff("E1", "before");
    add_employee("E2", "Wu", "pw", "C2");
    terminal->execute("ALTER TABLE LOC_PERS DROP CHK_CODE");
    EXPECT_THROW(send(TransferMode::Full), transfer::DatabaseError);
    EXPECT_EQ(sorted(*terminal, "SELECT LAB_NO, CNAME FROM LOC_PERS"), (Rows{{"E1", "before"}}));
}

}  // namespace
}  // namespace members_test
