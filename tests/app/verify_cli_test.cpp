// zendrel-cli --verify and --dry-run as a scheduler sees them: the lines on standard output and the exit status
// (0 in sync, 4 out of sync, 5 something asked for not compared, 1 a terminal not reached).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/cli_process.h"
#include "tests/support/sample_head_office.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

using zendrel_test::Template;
using zendrel_test::TestDatabase;

// Exit status, standard output and standard error of one run.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

// `data` is declared after `head_office`, so it is built on an open connection. `settings` points
// the program at both databases.
class VerifyCli : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    zendrel_test::SampleHeadOffice data{*head_office};
    zendrel_test::SettingsFolder settings{"zendrel-verify-", head_office_db, terminal_db.path()};

    // The exit status, standard output and standard error.
    Ran cli(const std::string& arguments) {
        // Arguments are split on whitespace, so no word, path included, may contain a space.
        std::vector<std::string> words = {"--config-dir", settings.dir.string()};
        std::istringstream split(arguments);
        for (std::string word; split >> word;) words.push_back(word);
        zendrel_test::Cli program(words);
        int status = program.finish();
        return {status, program.out, program.err};
    }

    // Reads the file written by --report. Parsing throws if the file is missing.
    nlohmann::json report() {
        std::ifstream in(settings.dir / "report.json");
        return nlohmann::json::parse(in);
    }
};

// A full push comes first, so the first verify finds LOC_PDC in sync (exit 0). Editing one price
// on the terminal then gives exit 4 and one differing key, while the other categories still report
// in sync.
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

    // 0002 is not reached here: it is reported "not checked" and the exit status is 1.
    Ran unreachable = cli("--terminals 0002 --categories 0 --verify");
    EXPECT_EQ(unreachable.status, 1) << unreachable.out;
    EXPECT_NE(unreachable.out.find("[0002] not checked: "), std::string::npos) << unreachable.out;
}

// The dry run counts rows for a terminal that is still empty and exits 0 as a real run would. Its
// table stays empty afterwards, which shows nothing was written.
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

// Categories 3 and 9 are pushed with the access code, then LOC_PUBL is made to drift. Verifying
// without the code leaves category 3 "not compared", and exit 5 takes precedence over the drift.
// With the code, the drift shows and the exit is 4.
TEST_F(VerifyCli, ACategorySkippedForWantOfTheAccessCodeIsNamedNotComparedAndTheExitStatusSaysSo) {
    data.load("");
    ASSERT_EQ(cli("--terminals 0001 --categories 3,9 --mode full --access-code 8097302").status, 0);
    auto terminal = terminal_db.connect();
    terminal->execute("UPDATE LOC_PUBL SET PUBL_VALUE = 'drifted' WHERE ID_NO = 'ID2'");

    std::string report_option = "--report " + (settings.dir / "report.json").string();
    Ran without_code = cli("--terminals 0001 --categories 3,9 --verify " + report_option);
    EXPECT_EQ(without_code.status, 5) << without_code.out;
    EXPECT_NE(without_code.out.find("[0001] 3 公用參數 LOC_PUBL: not compared: the access code did not match"),
              std::string::npos)
        << without_code.out;
    EXPECT_NE(without_code.out.find("[0001] 9 機台資料 MCH_ITEM: in sync"), std::string::npos) << without_code.out;
    // common_parameters stays null when no LOC_PUBL entry is reported, which makes the checks
    // below fail.
    nlohmann::json reported = report(), common_parameters;
    for (const nlohmann::json& table : reported["terminals"][0]["differences"])
        if (table["table"] == "LOC_PUBL") common_parameters = table;
    EXPECT_EQ(common_parameters["category"], 3) << common_parameters.dump();
    EXPECT_EQ(common_parameters["in_sync"], false);
    EXPECT_EQ(common_parameters["not_compared"], "the access code did not match");
    EXPECT_EQ(reported["exit_status"], 5);

    Ran with_code = cli("--terminals 0001 --categories 3,9 --verify --access-code 8097302");
    EXPECT_EQ(with_code.status, 4) << with_code.out;
    EXPECT_NE(with_code.out.find("[0001] 3 公用參數 LOC_PUBL: missing 0, extra 0, different 1 (ID2)"),
              std::string::npos)
        << with_code.out;
}

// Each mode writes its own verb into the progress lines and its own summary on standard error.
// Neither uses the wording of a sending run or the "rows sent" summary.
TEST_F(VerifyCli, ADryRunAndAVerificationSayWhatTheyDoAndNeverThatTheySend) {
    data.load("");
    struct Case {
        std::string option, doing;
        std::vector<std::string> summary;
    };
    const std::vector<Case> cases = {
        {"--dry-run", "試算",
         {"summary: 1 人員資料: would write 3 rows, remove 0, consume 0 queue entries; 0 refused, 0 skipped "
          "(1 terminal)"}},
        {"--verify", "比對",
         {"summary: 1 人員資料: compared 1 tables: 0 in sync, 1 out of sync, 0 not compared (1 terminal)"}},
    };
    for (const Case& run : cases) {
        Ran ran = cli("--terminals 0001 --categories 1 --mode full " + run.option);
        EXPECT_EQ(ran.out.find("傳送"), std::string::npos) << ran.out;
        for (const std::string& line : {" 人員資料" + run.doing + "中...!", " " + run.doing + "完成...!",
                                        "資料" + run.doing + "完成...!"})
            EXPECT_NE(ran.out.find(line), std::string::npos) << line << "\n" << ran.out;
        for (const std::string& line : run.summary)
            EXPECT_NE(ran.err.find(line), std::string::npos) << line << "\n" << ran.err;
        EXPECT_EQ(ran.err.find("rows sent"), std::string::npos) << ran.err;
    }
    // The transfer's own lines stay as they are.
    Ran sent = cli("--terminals 0001 --categories 1 --mode full");
    for (const char* line : {" 人員資料傳送中...!", " 傳送完成...!", "資料傳送完成...!"})
        EXPECT_NE(sent.out.find(line), std::string::npos) << line << "\n" << sent.out;
    EXPECT_NE(sent.err.find("summary: 1 人員資料: 3 rows sent, 0 refused, 0 skipped (1 terminal)"), std::string::npos)
        << sent.err;
}

}  // namespace
