// The headless entry's run report and parallel terminals, as a scheduler uses them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

namespace fs = std::filesystem;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

class RunReport : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    zendrel_test::SettingsFolder folder{"zendrel-report-", head_office_db, terminal_db.path()};
    const fs::path& dir = folder.dir;

    void SetUp() override {
        auto head_office = head_office_db.connect();
        head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO) VALUES ('S01', '127.0.0.1/3099', '0001')");
        head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO) VALUES ('S02', :IP, '0002')",
                             {{"IP", zendrel_test::server_address(1)}});
        head_office->execute("INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO) VALUES ('K1', 'P1')");
    }
    int run(const std::string& arguments, std::string& out) {
        std::string command = std::string(ZENDREL_CLI) + " --config-dir " + dir.string() + " " + arguments +
                              " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        return WEXITSTATUS(::pclose(pipe));
    }
};

TEST_F(RunReport, SaysPerTerminalWhatHappenedAndWhyWithoutASecret) {
    std::string out;
    EXPECT_EQ(run("--categories 10 --parallel 2 --report " + (dir / "report.json").string(), out), 1);
    std::ifstream in(dir / "report.json");
    std::stringstream json;
    json << in.rdbuf();
    const std::string report = json.str();
    EXPECT_NE(report.find("\"address\": \"127.0.0.1/3099\", \"machine_number\": \"0001\", \"status\": \"failed\""),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"machine_number\": \"0002\", \"status\": \"finished\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"category\": 10, \"caption\": \"KEYBOARD\", \"sent\": 1, \"refused\": 0"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"finished\": 1, \"failed\": 1"), std::string::npos) << report;
    EXPECT_NE(report.find("\"reason\": "), std::string::npos) << report;
    EXPECT_EQ(report.find(zendrel_test::test_password()), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "report.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The log keeps list order, each terminal's lines together, though both ran at once.
    EXPECT_LT(out.find("127.0.0.1/3099  Connect Error...!"), out.find("127.0.0.1/3051 連線正常...!")) << out;
}

TEST_F(RunReport, ABadParallelCountIsAUsageError) {
    for (const char* bad : {"0", "-1", "two", "65"}) {
        std::string out;
        EXPECT_EQ(run(std::string("--parallel ") + bad, out), 2) << bad;
    }
}

}  // namespace
