// The headless entry's run report and parallel terminals, as a scheduler and its monitor use them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Ran {
    int status;
    std::string out;
    std::string err;
};

class RunReport : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    zendrel_test::SettingsFolder folder{"zendrel-report-", head_office_db, terminal_db.path()};
    const fs::path& dir = folder.dir;
    const fs::path report_path = dir / "reports" / "report.json";

    void SetUp() override {
        auto head_office = head_office_db.connect();
        head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO) VALUES ('S01', '127.0.0.1/3099', '0001')");
        head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO) VALUES ('S02', :IP, '0002')",
                             {{"IP", zendrel_test::server_address(1)}});
        head_office->execute("INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO) VALUES ('K1', 'P1')");
        head_office->execute("INSERT INTO STR_PUBL (ID_NO, STR_NAME, STR_VALUE) VALUES ('P1', 'name', 'value')");
        fs::create_directories(report_path.parent_path());
    }
    Ran run(const std::string& arguments) {
        std::string command = std::string(ZENDREL_CLI) + " --config-dir '" + dir.string() + "' " + arguments +
                              " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(dir / "out.txt"), read(dir / "err.txt")};
    }
    json report() const { return json::parse(read(report_path)); }
    /// Names in the report's folder other than the report: a half-written file left behind would show here.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(report_path.parent_path()))
            if (entry.path() != report_path) names.push_back(entry.path().filename().string());
        return names;
    }
    unsigned mode_of(const fs::path& file) const {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        return status.st_mode & 0777;
    }
};

TEST_F(RunReport, SaysPerTerminalWhatHappenedAndWhyWithoutASecret) {
    Ran ran = run("--categories 10 --parallel 2 --report " + report_path.string());
    EXPECT_EQ(ran.status, 1);
    json parsed = report();
    ASSERT_EQ(parsed["terminals"].size(), 2u) << parsed;
    const json& gone = parsed["terminals"][0];
    const json& reached = parsed["terminals"][1];
    EXPECT_EQ(gone["address"], "127.0.0.1/3099");
    EXPECT_EQ(gone["machine_number"], "0001");
    EXPECT_EQ(gone["status"], "failed");
    // The reason the window and the history show too: Chinese with address and port, then the client's words.
    EXPECT_EQ(gone["reason"].get<std::string>().rfind("無法連線 127.0.0.1/3099：連線被拒絕", 0), 0u) << gone["reason"];
    EXPECT_EQ(reached["machine_number"], "0002");
    EXPECT_EQ(reached["status"], "finished");
    EXPECT_EQ(reached["categories"],
              json::parse(R"([{"category": 10, "caption": "KEYBOARD", "status": "done",
                               "rows": {"sent": 1, "refused": 0, "skipped": 0, "removed": 0, "consumed": 0},
                               "keys": ["K1"]}])"));
    EXPECT_EQ(parsed["totals"]["terminals"]["finished"], 1);
    EXPECT_EQ(parsed["totals"]["terminals"]["failed"], 1);
    EXPECT_EQ(parsed["exit_status"], 1);
    EXPECT_EQ(parsed["mode"], "changes");
    EXPECT_EQ(parsed["parallel_terminals"], 2);
    EXPECT_EQ(read(report_path).find(zendrel_test::test_password()), std::string::npos);
    EXPECT_EQ(mode_of(report_path), 0600u);
    // The log keeps list order, each terminal's lines together, though both ran at once.
    EXPECT_LT(ran.out.find("127.0.0.1/3099  Connect Error...!"), ran.out.find("127.0.0.1/3051 連線正常...!"))
        << ran.out;
}

TEST_F(RunReport, ABadParallelCountIsAUsageError) {
    for (const char* bad : {"0", "-1", "two", "257"}) EXPECT_EQ(run(std::string("--parallel ") + bad).status, 2) << bad;
}

// Without the access code the common parameters are skipped on every reached terminal: the report and the
// summary count the skip and give its reason; a terminal that failed before it got there counts no skip.
TEST_F(RunReport, ASkippedCategoryIsCountedWithItsReason) {
    Ran ran = run("--categories 3,10 --mode full --report " + report_path.string());
    EXPECT_EQ(ran.status, 1) << ran.err;
    json parsed = report();
    EXPECT_EQ(parsed["totals"]["categories"], json({{"done", 1}, {"skipped", 1}}));
    const json& skip = parsed["terminals"][1]["categories"][0];
    EXPECT_EQ(skip["category"], 3);
    EXPECT_EQ(skip["status"], "skipped");
    EXPECT_EQ(skip["reason"], "the access code did not match");
    EXPECT_NE(ran.err.find("summary: 3 公用參數: skipped on 1 terminal: the access code did not match"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("summary: 10 KEYBOARD: 1 rows sent, 0 refused, 0 skipped (1 terminal)"),
              std::string::npos)
        << ran.err;
}

// A path the report cannot go to stops the program before the run, with status 2 and the path named.
struct PathCase {
    const char* name;
    const char* relative;  // below the settings folder
};

class UnwritableReport : public RunReport, public ::testing::WithParamInterface<PathCase> {};

TEST_P(UnwritableReport, StopsBeforeTheRunWithStatus2) {
    folder.write("a-file", "x");
    const fs::path target = dir / GetParam().relative;
    Ran ran = run("--categories 10 --report '" + target.string() + "'");
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("cannot write the report " + target.string()), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");  // not even the start line: the run never began
    auto terminal = terminal_db.connect();
    EXPECT_TRUE(zendrel_test::rows_of(*terminal, "SELECT * FROM LOC_KEY_MAP").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableReport,
                         ::testing::Values(PathCase{"MissingFolder", "no-such-folder/report.json"},
                                           PathCase{"AFolder", "reports"},
                                           PathCase{"BelowAFile", "a-file/report.json"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// A run that fails at start-up replaces the last report with one that says so, so a monitor never takes an
// old report for the latest run. The replacement is a new owner-only file put in place in one step.
struct StartupCase {
    const char* name;
    const char* arguments;
    const char* error;  // part of the report's error
};

class StartupFailureReport : public RunReport, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupFailureReport, ReplacesTheLastReportWithTheReason) {
    { std::ofstream(report_path) << "{\"from\": \"yesterday\"}"; }
    fs::permissions(report_path, fs::perms(0644));
    if (std::string(GetParam().name) == "HeadOfficeUnreachable")
        folder.write("dbxconnections.ini", "[Kelvra]\r\nDatabase=127.0.0.1/3099:/nowhere.fdb\r\n");
    struct stat before {};
    ::stat(report_path.c_str(), &before);

    Ran ran = run(std::string(GetParam().arguments) + " --report " + report_path.string());
    EXPECT_EQ(ran.status, 2) << ran.err;
    json parsed = report();
    EXPECT_EQ(parsed["exit_status"], 2);
    EXPECT_NE(parsed["error"].get<std::string>().find(GetParam().error), std::string::npos) << parsed;
    EXPECT_EQ(parsed["terminals"], json::array());
    EXPECT_EQ(parsed["totals"]["terminals"]["checked"], 0);
    EXPECT_EQ(parsed["program"], "zendrel-cli");
    EXPECT_FALSE(parsed["version"].get<std::string>().empty());
    EXPECT_FALSE(parsed.contains("from"));
    EXPECT_EQ(mode_of(report_path), 0600u);
    struct stat after {};
    ::stat(report_path.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // renamed into place, not rewritten where a reader may be
    EXPECT_TRUE(strays().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureReport,
    ::testing::Values(StartupCase{"UnknownTerminal", "--terminals 7777", "no terminal with machine number 7777"},
                      StartupCase{"HeadOfficeUnreachable", "", "cannot connect to the head-office database"}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

}  // namespace
