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

// The settings hold this code under [Security]. The tests search output for its first three
// characters, so even a partial echo of the code is caught.
constexpr const char* kSecret = "Zr8-quiet-code";

// `status` is the exit code, or -1 when the process did not exit normally.
struct CliOutput {
    int status;
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

// Each test gets fresh head office and terminal databases and a settings folder whose text ends
// its lines with CRLF.
class AccessCodeCli : public ::testing::Test {
  protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    zendrel_test::SettingsFolder folder{"zendrel-access-", head_office_db, terminal_db.path(),
                                        std::string("[Security]\r\nAccessCode=") + kSecret + "\r\n"};
    const fs::path& dir = folder.dir;

    // One machine at server 1's address and one common parameter P1, so a run that sends category
    // 3 leaves exactly one LOC_PUBL row on the terminal.
    void SetUp() override {
        auto head_office = head_office_db.connect();
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S01', :IP, 'M01', 'a')",
            {{"IP", Value(zendrel_test::server_address(1))}});
        head_office->execute("INSERT INTO STR_PUBL (ID_NO, STR_NAME, STR_VALUE) VALUES ('P1', 'name', 'value')");
    }
    void write(const std::string& name, const std::string& text) { folder.write(name, text); }

    // Reads in binary, so CRLF survives. A missing file yields an empty string, because a failed
    // stream gives no characters.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // `code_options` and `environment` are shell words, single-quoted where they need it.
    CliOutput run_with(const std::string& code_options, const std::string& environment = "") {
        fs::path out = dir / "out.txt";
        fs::path err = dir / "err.txt";
        // `env -u` removes any CREDENTIALS_DIRECTORY inherited from the runner, so only
        // `environment` can set one. Only category 3 runs, in full mode.
        std::string command = "env -u CREDENTIALS_DIRECTORY " + environment + " " + ZENDREL_CLI + " --config-dir '" +
                              dir.string() + "' --categories 3 --mode full " + code_options + " >'" + out.string() +
                              "' 2>'" + err.string() + "'";
        // std::system returns a wait status; a run killed by a signal is reported as -1.
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }

    // The typed code reaches the program through its own option.
    CliOutput run_cli(const std::string& typed_code) { return run_with("--access-code '" + typed_code + "'"); }

    /// A file in the settings folder holding `content`, with permissions `mode`.
    fs::path code_file(const std::string& name, const std::string& content, fs::perms mode) {
        // `name` may hold folders, such as "credentials/access-code", which are created first. The
        // mode is set after writing, so it is the file's final mode.
        fs::path file = dir / name;
        fs::create_directories(file.parent_path());
        write(fs::relative(file, dir).string(), content);
        fs::permissions(file, mode);
        return file;
    }

    static void expect_secret_printed_nowhere(const CliOutput& result) {
        EXPECT_EQ(result.out.find("Zr8"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("Zr8"), std::string::npos) << result.err;
    }

    // Counts LOC_PUBL rows: 0 means the parameters were not sent, 1 means P1 arrived.
    int terminal_parameters() {
        auto terminal = terminal_db.connect();
        return static_cast<int>(zendrel_test::rows_of(*terminal, "SELECT ID_NO FROM LOC_PUBL").size());
    }
};

// The typed code lacks the last character of kSecret. A mismatch is not an error: the exit status
// is 0, the reason goes to standard error and nothing is sent.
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

// Standard output shows the progress line as the server address, a blank and the category text.
TEST_F(AccessCodeCli, TheRightCodeSendsTheParametersAndIsPrintedNowhere) {
    CliOutput result = run_cli(kSecret);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(zendrel_test::server_address(1) + " 公用參數傳送中.."), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Zr8"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Zr8"), std::string::npos) << result.err;
    EXPECT_EQ(terminal_parameters(), 1);
}

}  // namespace

namespace {

struct CodeFile {
    const char* name;
    std::string content;
    bool sends;  ///< whether the file's code matches the settings' access code
};

// Test names and messages print the case name rather than the file content.
void PrintTo(const CodeFile& file, std::ostream* out) { *out << file.name; }

class AccessCodeFile : public AccessCodeCli, public ::testing::WithParamInterface<CodeFile> {};

// One line end is what an editor or `echo` leaves after the code; a second one, or blanks, belong to the code.
TEST_P(AccessCodeFile, AnOwnerOnlyFileGivesTheCodeWithoutOneTrailingLineEnd) {
    // 0600: only owner read and write bits, which the program accepts.
    fs::path file = code_file("code", GetParam().content, fs::perms::owner_read | fs::perms::owner_write);
    CliOutput result = run_with("--access-code-file '" + file.string() + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(terminal_parameters(), GetParam().sends ? 1 : 0) << result.err;
    // A case sends exactly when standard error has no mismatch message.
    EXPECT_EQ(result.err.find("access code did not match") == std::string::npos, GetParam().sends) << result.err;
    expect_secret_printed_nowhere(result);
}

// Only one trailing "\n" or "\r\n" is stripped. With "\n\n", one "\n" stays in the code, and with
// " \n", a blank stays; both then fail to match.
INSTANTIATE_TEST_SUITE_P(
    Contents, AccessCodeFile,
    ::testing::Values(CodeFile{"Bare", kSecret, true}, CodeFile{"LineFeed", std::string(kSecret) + "\n", true},
                      CodeFile{"CarriageReturnLineFeed", std::string(kSecret) + "\r\n", true},
                      CodeFile{"TwoLineFeeds", std::string(kSecret) + "\n\n", false},
                      CodeFile{"TrailingBlank", std::string(kSecret) + " \n", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFile {
    const char* name;
    fs::perms mode;
};

void PrintTo(const OpenFile& file, std::ostream* out) { *out << file.name; }

class OpenAccessCodeFile : public AccessCodeCli, public ::testing::WithParamInterface<OpenFile> {};

// A file readable or writable beyond its owner stops the program with exit status 2 before any
// transfer output appears. The message names the fix with the file's full path.
TEST_P(OpenAccessCodeFile, IsRefusedWithStatus2SayingChmod600AndSendsNothing) {
    fs::path file = code_file("code", kSecret, GetParam().mode);
    CliOutput result = run_with("--access-code-file '" + file.string() + "'");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("chmod 600 " + file.string()), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("..START"), std::string::npos) << result.out;
    EXPECT_EQ(terminal_parameters(), 0);
    expect_secret_printed_nowhere(result);
}

constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

// Each mode adds a single bit beyond owner read and write, so any one of them is enough for
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenAccessCodeFile,
    ::testing::Values(OpenFile{"GroupReadable", kOwnerReadWrite | fs::perms::group_read},
                      OpenFile{"WorldReadable", kOwnerReadWrite | fs::perms::others_read},
                      OpenFile{"GroupWritable", kOwnerReadWrite | fs::perms::group_write}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessCodeCli, AMissingOrEmptyCodeFileIsAStartUpErrorNamingIt) {
    // A file holding only "\n" is empty once its one line end is stripped, so it fails like a
    // missing file.
    fs::path empty = code_file("empty", "\n", kOwnerReadWrite);
    for (const fs::path& file : {dir / "absent", empty}) {
        CliOutput result = run_with("--access-code-file '" + file.string() + "'");
        EXPECT_EQ(result.status, 2) << file;
        EXPECT_NE(result.err.find(file.string()), std::string::npos) << result.err;
        EXPECT_EQ(terminal_parameters(), 0);
    }
}

// The run report in place tells of the latest attempt, also when the code could not be read: a scheduler that
// reads only the report learns why nothing was sent.
TEST_F(AccessCodeCli, AnUnreadableCodeFileIsInTheRunReport) {
    const fs::path report = dir / "report.json";
    // The report starts with an earlier run's content; the checks show it is rewritten with exit
    // status 2, an error entry and the missing path.
    write("report.json", "{\"left\": \"by an earlier run\"}");
    CliOutput result = run_with("--access-code-file '" + (dir / "absent").string() + "' --report '" +
                                report.string() + "'");
    EXPECT_EQ(result.status, 2);
    const std::string text = read(report);
    EXPECT_NE(text.find("\"exit_status\": 2"), std::string::npos) << text;
    EXPECT_NE(text.find("\"error\""), std::string::npos) << text;
    EXPECT_NE(text.find((dir / "absent").string()), std::string::npos) << text;
}

TEST_F(AccessCodeCli, BothACodeAndACodeFileAreAUsageError) {
    fs::path file = code_file("code", kSecret, kOwnerReadWrite);
    // Giving both sources ends with exit status 2 and a hint at the help text, whatever the file
    // holds.
    CliOutput result = run_with("--access-code-file '" + file.string() + "' --access-code x");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("try zendrel-cli --help"), std::string::npos) << result.err;
}

// The service manager's credentials folder (LoadCredential=access-code:...) serves when no code is given; a code
// given on the command line still wins.
TEST_F(AccessCodeCli, TheSystemdCredentialGivesTheCodeWhenNoneIsGiven) {
    // The credential is owner-read-only (0400) and ends in "\n", which is stripped like a code
    // file's line end.
    code_file("credentials/access-code", std::string(kSecret) + "\n", fs::perms::owner_read);
    const std::string environment = "CREDENTIALS_DIRECTORY='" + (dir / "credentials").string() + "'";

    // A wrong typed code with the correct credential present sends nothing: the command line takes
    // precedence.
    CliOutput typed = run_with("--access-code wrong", environment);
    EXPECT_EQ(typed.status, 0);
    EXPECT_EQ(terminal_parameters(), 0);

    CliOutput result = run_with("", environment);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(terminal_parameters(), 1) << result.err;
    expect_secret_printed_nowhere(result);

    // A credentials folder without this credential leaves the run without a code.
    fs::remove(dir / "credentials/access-code");
    // Without the file the run still exits 0, the same outcome as a wrong code.
    CliOutput without = run_with("", environment);
    EXPECT_EQ(without.status, 0);
    EXPECT_NE(without.err.find("access code did not match"), std::string::npos) << without.err;
}

}  // namespace
