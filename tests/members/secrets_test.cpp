// Staff passwords, check codes and card PIN codes travel as data and appear in no output: not in the activity
// log, not on the detail channel, not on standard error, even when the terminal refuses a row and its server
// quotes the refused key.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/members/members_fixture.h"
#include "transfer/run/run.h"

namespace members_test {
namespace {

namespace fs = std::filesystem;

// All secret values the setup plants, including E3's own password. Every output checked below must
// contain none of them.
constexpr const char* kSecrets[] = {"Pw-Secret-17", "ChkSec29", "PIN-Secret-93", "Pw-Other-44"};

class Secrets : public MembersTest {
  protected:
    // After this setup, E2 repeats E1's password and E3 repeats E1's check code, and M1 and M2
    // share a PIN. With the unique indexes, each such row after the first is refused.
    void SetUp() override {
        MembersTest::SetUp();
        // Terminals that key the secret columns: every refusal names the clashing value in the server's
        // message.
        terminal->execute("CREATE UNIQUE INDEX ONE_PASSWORD ON LOC_PERS(PASSW)");
        terminal->execute("CREATE UNIQUE INDEX ONE_CHECK_CODE ON LOC_PERS(CHK_CODE)");
        terminal->execute("CREATE UNIQUE INDEX ONE_PIN ON SMARTCARD_DATA(PIN_CODE)");
        insert(*head_office, "EMPLOYEE", "EMPLOYEE_ID, EMPLOYEE_NAME, PASS_WD, CHK_CODE",
               {"E1", "Chen", "Pw-Secret-17", "ChkSec29"});
        insert(*head_office, "EMPLOYEE", "EMPLOYEE_ID, EMPLOYEE_NAME, PASS_WD, CHK_CODE",
               {"E2", "Wu", "Pw-Secret-17", "C2"});  // refused: the same password
        insert(*head_office, "EMPLOYEE", "EMPLOYEE_ID, EMPLOYEE_NAME, PASS_WD, CHK_CODE",
               {"E3", "Lee", "Pw-Other-44", "ChkSec29"});  // refused: the same check code
        // Both members get the same PIN, so whichever is written second clashes with the first.
        for (const char* member : {"M1", "M2"})
            insert(*head_office, "SMARTCARD_DATA", "MEMBER_ID, PIN_CODE, STOP_YN",
                   {member, "PIN-Secret-93", "Y"});
    }

    // Checks the text against each listed secret in turn. where names the channel in the failure
    // message.
    static void expect_no_secret(const std::string& output, const std::string& where) {
        for (const char* secret : kSecrets)
            EXPECT_EQ(output.find(secret), std::string::npos) << where << ": " << output;
    }
};

TEST_F(Secrets, RefusedRowsAreReportedWithoutTheirSecrets) {
    // Details are cleared for each mode but lines are not, so the second pass searches the log of
    // both runs.
    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        output.details.clear();
        run_category(transfer::members::send_staff, mode);
        run_category(transfer::members::send_card_stops, mode);
        std::string all;
        for (const auto& line : output.lines) all += line + "\n";
        for (const auto& line : output.details) all += line + "\n";
        expect_no_secret(all, "log and details");
        // The refusals were reported, by their employee and member.
        EXPECT_NE(all.find("LOC_PERS row E2 refused"), std::string::npos) << all;
        EXPECT_NE(all.find("LOC_PERS row E3 refused"), std::string::npos) << all;
        EXPECT_NE(all.find("SMARTCARD_DATA row M"), std::string::npos) << all;
        // The reports must contain "***" somewhere.
        EXPECT_NE(all.find("***"), std::string::npos) << all;
    }
}

// Two members share one ICPASS under a unique index, so one of them is refused. Its single detail
// names the column but not the value.
TEST_F(Secrets, AMembersIcCardPasswordIsLeftOutOfItsDataErrorReason) {
    terminal->execute("CREATE UNIQUE INDEX ONE_IC_PASSWORD ON MEMBER(ICPASS)");
    for (const char* member : {"M1", "M2"})
        insert(*head_office, "MEMBER", "MEMBER_ID, CARD_ID, DISABLE_FLAG, ICPASS",
               {member, std::string("C") + member, "False", "Ic-Sec-61"});
    run_category(transfer::members::send_members, TransferMode::Full);
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_EQ(output.details[0].find("Ic-Sec-61"), std::string::npos) << output.details[0];
    EXPECT_NE(output.details[0].find("ICPASS"), std::string::npos) << output.details[0];
}

// Once PASSW is an INTEGER column, writing the password text fails outright. The whole run then
// counts the terminal as failed, and the output names PASSW without the value.
TEST_F(Secrets, AnErrorAboutASecretEndsTheTurnWithoutQuotingIt) {
    // A terminal that keeps passwords as numbers: the conversion error would name the text it could not
    // convert.
    terminal->execute("DROP INDEX ONE_PASSWORD");
    // The index on PASSW must go first, because a column cannot be dropped while an index uses it.
    terminal->execute("ALTER TABLE LOC_PERS DROP PASSW");
    terminal->execute("ALTER TABLE LOC_PERS ADD PASSW INTEGER");
    output.path = terminal_db.path();
    // The run is limited to one terminal and one category, with the terminal database path taken
    // from the fixture.
    output.terminals = {{kAddress, "0001", "S01,[x]"}};
    output.checked_terminals = {0};
    output.checked_categories = {1};
    transfer::Transfer run(*head_office, settings, output, transfer::transfer_steps());
    run.run();
    EXPECT_EQ(run.failed_terminals(), 1);
    std::string all;
    for (const auto& line : output.lines) all += line + "\n";
    for (const auto& line : output.details) all += line + "\n";
    expect_no_secret(all, "log and details");
    EXPECT_NE(all.find("PASSW"), std::string::npos) << all;
}

// Runs the command-line program itself for both modes, with stdout and stderr captured in files.
// Neither may contain a secret, even though rows were refused and the exit status is 0.
TEST_F(Secrets, TheHeadlessEntryPrintsThemNowhere) {
    // The process id and test name keep this directory apart from other runs of the same test.
    fs::path dir =
        fs::temp_directory_path() / ("zendrel-secrets-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "dbxconnections.ini")
        << "[Kelvra]\r\nDatabase=" << head_office_db.settings().database
        << "\r\nUser_Name=SYSDBA\r\nPassword=" << zendrel_test::test_password()
        << "\r\n[Terminal]\r\nPassword=" << zendrel_test::test_password() << "\r\n";
    std::ofstream(dir / "zendrel.ini") << "[default]\r\nPOS_LOC=" << terminal_db.path() << "\r\n";
    // Registers one machine for store S01 at the test server's address, so the program has a
    // terminal to send to.
    insert(*head_office, "MCH_ITEM", "STORE_ID, MCH_IP, MCH_NO, MCH_NAME",
           {"S01", zendrel_test::server_address(1), "0001", "one"});

    for (const char* mode : {"full", "changes"}) {
        std::string command = std::string(ZENDREL_CLI) + " --config-dir " + dir.string() +
                              " --categories 1,7,14 --mode " + mode + " >" + (dir / "out").string() + " 2>" +
                              (dir / "err").string();
        int status = std::system(command.c_str());
        // WEXITSTATUS is only meaningful after a normal exit, so a crash fails here first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::stringstream out, err;
        out << std::ifstream(dir / "out").rdbuf();
        err << std::ifstream(dir / "err").rdbuf();
        expect_no_secret(out.str(), "standard output");
        expect_no_secret(err.str(), "standard error");
        // Standard output carries the same staff progress text the staff tests expect, while the
        // refusal report goes to standard error.
        EXPECT_NE(out.str().find("人員資料傳送中"), std::string::npos) << out.str();
        EXPECT_NE(err.str().find("LOC_PERS row E2 refused"), std::string::npos) << err.str();
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace members_test
