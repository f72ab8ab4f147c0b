// Start-up against a real head office, and the headless entry as a person runs it.
#include "app/core/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sys/wait.h>

#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

namespace fs = std::filesystem;
using transfer::Value;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

// Each test gets a fresh head-office database, a fresh terminal database and a settings folder
// that points at both. Members are built in the order they are declared, so both databases exist
// before `folder` reads them.
class Startup : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    zendrel_test::SettingsFolder folder{"zendrel-startup-", head_office_db, terminal_db.path()};
    // Refers into `folder`, so it stays valid for as long as the fixture lives.
    const fs::path& dir = folder.dir;

    void SetUp() override {
        auto head_office = head_office_db.connect();
        // Rows out of MCH_NO order: the list follows MCH_NO.
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S02', :IP, '0002', 'second')",
            {{"IP", Value(zendrel_test::server_address(1))}});
        // Machine 0001 points at a loopback port where nothing listens. The headless test relies
        // on this to get its Connect Error line.
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S01', '127.0.0.1/3099', '0001', 'gone')");
    }
    void write(const std::string& name, const std::string& text) { folder.write(name, text); }
};

TEST_F(Startup, TheTerminalListComesFromTheMachineTableInMachineNumberOrder) {
    core::Session session = core::start_session(dir, core::AutomaticMode::Interactive);
    ASSERT_EQ(session.terminals.size(), 2u);
    EXPECT_EQ(session.terminals[0].address, "127.0.0.1/3099");
    EXPECT_EQ(session.terminals[0].machine_number, "0001");
    EXPECT_EQ(session.terminals[0].item_text, "S01,[127.0.0.1/3099]");
    EXPECT_EQ(session.terminals[1].item_text, "S02,[127.0.0.1/3051]");
    EXPECT_EQ(session.settings.terminal_database_path, terminal_db.path());
}

// Local mode ignores the machine table and yields one terminal at 127.0.0.1. Only the first line
// of mch_no.txt counts, with its spaces and CR trimmed: "  0003  \r\n" becomes "0003", which takes
// the place of the store ID in item_text.
TEST_F(Startup, LocalModeReadsTheTrimmedMachineNumberOrLeavesItEmpty) {
    write("mch_no.txt", "  0003  \r\nignored\r\n");
    core::Session session = core::start_session(dir, core::AutomaticMode::Local);
    ASSERT_EQ(session.terminals.size(), 1u);
    EXPECT_EQ(session.terminals[0].address, "127.0.0.1");
    EXPECT_EQ(session.terminals[0].machine_number, "0003");
    EXPECT_EQ(session.terminals[0].item_text, "0003,[127.0.0.1]");

    fs::remove(dir / "mch_no.txt");
    session = core::start_session(dir, core::AutomaticMode::Local);
    EXPECT_EQ(session.terminals[0].machine_number, "");
    EXPECT_EQ(session.terminals[0].item_text, ",[127.0.0.1]");
}

// A missing machine-number file still runs, with an empty machine number, but not without a word.
TEST_F(Startup, AMissingMachineNumberFileIsNamedInTheNotices) {
    // The notice carries the file's full path, so the match is exact.
    const std::string notice = "The machine-number file " + (dir / "mch_no.txt").string() +
                               " is missing: this terminal runs with an empty machine number";
    core::Session session = core::start_session(dir, core::AutomaticMode::Local);
    EXPECT_EQ(session.terminals[0].machine_number, "");
    EXPECT_NE(std::find(session.notices.begin(), session.notices.end(), notice), session.notices.end());

    write("mch_no.txt", "0003\r\n");
    session = core::start_session(dir, core::AutomaticMode::Local);
    EXPECT_EQ(std::find(session.notices.begin(), session.notices.end(), notice), session.notices.end());
    fs::remove(dir / "mch_no.txt");
    session = core::start_session(dir, core::AutomaticMode::Interactive);  // the file is read only in local mode
    EXPECT_EQ(std::find(session.notices.begin(), session.notices.end(), notice), session.notices.end());
}

// A file that is present but empty throws StartupError instead of falling back to an empty number,
// and the error is marked not to be shown to the user. FAIL() is reached only if nothing is
// thrown.
TEST_F(Startup, AnEmptyMachineNumberFileEndsStartUpSilently) {
    write("mch_no.txt", "");
    try {
        core::start_session(dir, core::AutomaticMode::Local);
        FAIL();
    } catch (const core::StartupError& error) {
        EXPECT_FALSE(error.show_to_user());
    }
}

TEST_F(Startup, AnUnreachableHeadOfficeIsShownToTheOperator) {
    // Points the head-office connection at a port with no server, so connecting fails during
    // start-up.
    write("dbxconnections.ini", "[Kelvra]\r\nDatabase=127.0.0.1/3099:nowhere.fdb\r\n");
    try {
        core::start_session(dir, core::AutomaticMode::Interactive);
        FAIL();
    } catch (const core::StartupError& error) {
        EXPECT_TRUE(error.show_to_user());
    }
}

// The exit status is -1 when the process did not end by exiting.
struct CliResult {
    int status;
    std::string out;
};

// Runs the ZENDREL_CLI binary through the shell with standard error thrown away, so only standard
// output is compared. It reads in 4096-byte chunks until end of file, then pclose returns the wait
// status.
CliResult run_cli(const std::string& arguments) {
    std::string command = std::string(ZENDREL_CLI) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Replaces each time stamp that is directly followed by two dots, such as "09:41:07..", with
// "hh:nn:ss..", so that runs compare byte for byte.
std::string without_clock(const std::string& text) {
    return std::regex_replace(text, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.\\."), "hh:nn:ss..");
}

TEST_F(Startup, TheHeadlessEntryPrintsExactlyTheDriversLines) {
    // Restricting to 0002, the live terminal, and sending no categories gives exit 0 and only the
    // connect and done lines.
    CliResult ok = run_cli("--config-dir " + dir.string() + " --terminals 0002 --categories none");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(without_clock(ok.out),
              "hh:nn:ss..START\n127.0.0.1/3051 連線正常...!\n127.0.0.1/3051 會員類別折扣傳送中...!\n"
              "127.0.0.1/3051 傳送完成...!\nhh:nn:ss..END\n"
              "資料傳送完成...!\n");

    // Without --terminals, every terminal is tried in MCH_NO order. 0001 fails with Connect Error
    // (two spaces before it) and the status becomes 1, yet 0002 is still served.
    CliResult failed = run_cli("--config-dir " + dir.string() + " --categories none");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(without_clock(failed.out),
              "hh:nn:ss..START\n127.0.0.1/3099  Connect Error...!\n127.0.0.1/3051 連線正常...!\n"
              "127.0.0.1/3051 會員類別折扣傳送中...!\n127.0.0.1/3051 傳送完成...!\nhh:nn:ss..END\n資料傳送完成...!\n");

    // With no terminals, the final line comes straight after the START line. The raw time stamp
    // has the same eight characters as "hh:nn:ss", so the offset holds without without_clock.
    EXPECT_EQ(run_cli("--config-dir " + dir.string() + " --terminals none").out.find("資料傳送完成...!"),
              std::string("hh:nn:ss..START\n").size());
}

TEST_F(Startup, TheHeadlessEntryRejectsBadUsageAndStartUpFailuresWithStatus2) {
    // Each of these is a status-2 case: an unknown mode, category 15, a machine number absent from
    // MCH_ITEM, and a folder with no settings.
    EXPECT_EQ(run_cli("--mode sometimes").status, 2);
    EXPECT_EQ(run_cli("--categories 15 --config-dir " + dir.string()).status, 2);
    EXPECT_EQ(run_cli("--config-dir " + dir.string() + " --terminals 9999").status, 2);
    fs::path empty = dir / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(run_cli("--config-dir " + empty.string()).status, 2);
    // An empty machine-number file ends start-up before anything is written.
    fs::copy_file(dir / "dbxconnections.ini", empty / "dbxconnections.ini");
    std::ofstream(empty / "mch_no.txt").close();
    EXPECT_EQ(run_cli("--local --config-dir " + empty.string()).status, 2);
    // Start-up ended before the settings file was written.
    EXPECT_FALSE(fs::exists(empty / "zendrel.ini"));
}

}  // namespace
