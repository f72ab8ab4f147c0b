// The access code through the headless entry: it decides whether the common parameters go, and it is printed
// nowhere, neither on standard output nor on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

namespace fs = std::filesystem;
using transfer::Value;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

constexpr const char* kSecret = "Zr8-quiet-code";

struct CliOutput {
    int status;
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

class AccessCodeCli : public ::testing::Test {
  protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    zendrel_test::SettingsFolder folder{"zendrel-access-", head_office_db, terminal_db.path(),
                                        std::string("[Security]\r\nAccessCode=") + kSecret + "\r\n"};
    const fs::path& dir = folder.dir;

    void SetUp() override {
        auto head_office = head_office_db.connect();
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S01', :IP, 'M01', 'a')",
            {{"IP", Value(zendrel_test::server_address(1))}});
        head_office->execute("INSERT INTO STR_PUBL (ID_NO, STR_NAME, STR_VALUE) VALUES ('P1', 'name', 'value')");
    }
    void write(const std::string& name, const std::string& text) { folder.write(name, text); }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    CliOutput run_cli(const std::string& typed_code) {
        fs::path out = dir / "out.txt";
        fs::path err = dir / "err.txt";
        // The typed code reaches the program through its own option, single-quoted for the shell.
        std::string command = std::string(ZENDREL_CLI) + " --config-dir '" + dir.string() +
                              "' --categories 3 --mode full --access-code '" + typed_code + "' >'" + out.string() +
                              "' 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }

    int terminal_parameters() {
        auto terminal = terminal_db.connect();
        return static_cast<int>(zendrel_test::rows_of(*terminal, "SELECT ID_NO FROM LOC_PUBL").size());
    }
};

TEST_F(AccessCodeCli, AWrongCodeSendsNothingAndSaysWhyWithoutEitherCode) {
    CliOutput result = run_cli("Zr8-quiet-cod");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("公用參數傳送中"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("data category 3 (公用參數) was skipped because the access code did not match"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Zr8"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Zr8"), std::string::npos) << result.err;
    EXPECT_EQ(terminal_parameters(), 0);
}

TEST_F(AccessCodeCli, TheRightCodeSendsTheParametersAndIsPrintedNowhere) {
    CliOutput result = run_cli(kSecret);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(zendrel_test::server_address(1) + " 公用參數傳送中.."), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Zr8"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Zr8"), std::string::npos) << result.err;
    EXPECT_EQ(terminal_parameters(), 1);
}

}  // namespace
