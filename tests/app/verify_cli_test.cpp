// zendrel-cli --verify and --dry-run as a scheduler sees them: the lines on standard output and the exit status
// (0 in sync, 4 out of sync, 1 a terminal not reached).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/sample_head_office.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

using zendrel_test::Template;
using zendrel_test::TestDatabase;

struct Ran {
    int status;
    std::string out;
};

class VerifyCli : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    zendrel_test::SampleHeadOffice data{*head_office};
    zendrel_test::SettingsFolder settings{"zendrel-verify-", head_office_db, terminal_db.path()};

    // Standard output and the exit status; standard error is left out.
    Ran cli(const std::string& arguments) {
        std::string command = std::string(ZENDREL_CLI) + " --config-dir '" + settings.dir.string() + "' " +
                              arguments + " 2>/dev/null";
        Ran ran{-1, {}};
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return ran;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
        int status = ::pclose(pipe);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ran;
    }
};

TEST_F(VerifyCli, ExitsZeroInSyncFourOutOfSyncOneWhenNotReached) {
    data.load("");
    ASSERT_EQ(cli("--terminals 0001 --categories 0,1,6 --mode full").status, 0);

    Ran in_sync = cli("--terminals 0001 --categories 0,1,6 --verify");
    EXPECT_EQ(in_sync.status, 0) << in_sync.out;
    EXPECT_NE(in_sync.out.find("[0001] 0 商品資料 LOC_PDC: in sync (3 keys)"), std::string::npos) << in_sync.out;

    auto terminal = terminal_db.connect();
    terminal->execute("UPDATE LOC_PDC SET STD_PRICE = 99 WHERE PROD_ID = 'P2'");
    Ran drifted = cli("--terminals 0001 --categories 0,1,6 --verify");
    EXPECT_EQ(drifted.status, 4) << drifted.out;
    EXPECT_NE(drifted.out.find("[0001] 0 商品資料 LOC_PDC: missing 0, extra 0, different 1 (P2/4710002)"),
              std::string::npos)
        << drifted.out;
    EXPECT_NE(drifted.out.find("[0001] 1 人員資料 LOC_PERS: in sync"), std::string::npos) << drifted.out;

    Ran unreachable = cli("--terminals 0002 --categories 0 --verify");
    EXPECT_EQ(unreachable.status, 1) << unreachable.out;
    EXPECT_NE(unreachable.out.find("[0002] not checked: "), std::string::npos) << unreachable.out;
}

TEST_F(VerifyCli, ADryRunPrintsWhatEachCategoryWouldDoAndExitsAsARun) {
    data.load("");
    Ran dry = cli("--terminals 0001 --categories 0,1 --mode full --dry-run");
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_NE(dry.out.find("[0001] 0 商品資料: would write 6 rows, remove 0, consume 0 queue entries"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("[0001] 1 人員資料: would write 3 rows, remove 0, consume 0 queue entries"),
              std::string::npos)
        << dry.out;
    auto terminal = terminal_db.connect();
    EXPECT_TRUE(zendrel_test::rows_of(*terminal, "SELECT * FROM LOC_PDC").empty());
}

}  // namespace
