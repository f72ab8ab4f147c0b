// Settings files read and written the way Windows profile files are, and the command-line switches.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/core/command_line.h"
#include "app/core/file_access.h"
#include "app/core/ini_file.h"
#include "app/core/settings.h"
#include "app/core/state_owner.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a new folder named after the random seed and the test's name, so test processes
// with different seeds do not collide; the destructor deletes it.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("zendrel-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a crashed earlier run left behind.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Reads the whole file in binary mode so that CRLF line endings are compared byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Binary mode writes the test's \r\n exactly as given, with no newline translation.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Worked from the table: only arguments[0] counts ("x", "a" stays interactive and "as", "a" is all
// terminals); one leading dash and any letter case are accepted; "--a" and "ask" match no mode, so
// the result is interactive.
TEST(CommandLine, OnlyTheFirstArgumentChoosesTheModeWhateverItsCase) {
    using core::AutomaticMode;
    struct Case {
        std::vector<std::string> arguments;
        AutomaticMode mode;
    };
    const Case cases[] = {
        {{}, AutomaticMode::Interactive},          {{"a"}, AutomaticMode::Local},
        {{"-a"}, AutomaticMode::Local},            {{"A"}, AutomaticMode::Local},
        {{"as"}, AutomaticMode::AllTerminals},     {{"-AS"}, AutomaticMode::AllTerminals},
        {{"x", "a"}, AutomaticMode::Interactive},  {{"as", "a"}, AutomaticMode::AllTerminals},
        {{"--a"}, AutomaticMode::Interactive},     {{"ask"}, AutomaticMode::Interactive},
    };
    // PrintToString names the argument list that failed.
    for (const Case& c : cases) EXPECT_EQ(core::automatic_mode_from(c.arguments), c.mode) << ::testing::PrintToString(c.arguments);
}

// The value comes from [Default], not from [Other], which has the same key; saving rewrites only
// that line and keeps comments, blank lines, CRLF endings and the other sections byte for byte.
TEST(IniFile, AFileWrittenByWindowsRoundTripsButForTheEditedValue) {
    TempDir dir;
    const std::string original =
        "; written by the store's IT\r\n"
        "[Other]\r\n"
        "POS_LOC=keep me\r\n"
        "\r\n"
        "[Default]\r\n"
        "; the terminal database\r\n"
        "POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB\r\n"
        "Extra = value with \\n inside\r\n"
        "\r\n"
        "[options]\r\n"
        "ConnectTimeout=7\r\n";
    write_file(dir.path / "zendrel.ini", original);

    core::AppSettings settings = core::read_app_settings(dir.path);
    // The earlier section with the same key does not change this result.
    EXPECT_EQ(settings.terminal_database_path, "C:\\PROG\\DATA\\POS_LOC.GDB");
    // ConnectTimeout is read from the [options] section of the same file.
    EXPECT_EQ(settings.connect_timeout_seconds, 7);

    core::save_terminal_database_path(dir.path, "D:\\POS\\NEW.GDB");
    std::string expected = original;
    // The expected file is the original with only the POS_LOC line under [Default] replaced.
    expected.replace(expected.find("POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB"), std::string("POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB").size(),
                     "POS_LOC=D:\\POS\\NEW.GDB");
    EXPECT_EQ(read_file(dir.path / "zendrel.ini"), expected);
    // Reading again after the save gives the new path.
    EXPECT_EQ(core::read_app_settings(dir.path).terminal_database_path, "D:\\POS\\NEW.GDB");
}

// Spaces around the value are trimmed and then one pair of double or single quotes is removed; the
// space inside the path is kept.
TEST(IniFile, OnePairOfQuotesAroundAValueIsDropped) {
    TempDir dir;
    // This file writes [default] in lowercase where the earlier file used [Default], and both are
    // found.
    write_file(dir.path / "zendrel.ini", "[default]\r\nPOS_LOC = \"C:\\PROG\\DATA\\POS LOC.GDB\" \r\n[options]\r\nTextEncoding='BIG5'\r\n");
    core::AppSettings settings = core::read_app_settings(dir.path);
    EXPECT_EQ(settings.terminal_database_path, "C:\\PROG\\DATA\\POS LOC.GDB");
    EXPECT_EQ(settings.text_encoding, "BIG5");
}

TEST(IniFile, MissingFileSectionOrKeyGiveTheDefaultsAndSavingCreatesTheFile) {
    TempDir dir;
    // With no file at all the built-in default path is used.
    EXPECT_EQ(core::read_app_settings(dir.path).terminal_database_path, "C:\\PROG\\DATA\\POS_LOC.GDB");
    write_file(dir.path / "zendrel.ini", "[default]\nOTHER=1\n");
    // A file whose section lacks POS_LOC gives the same default.
    EXPECT_EQ(core::read_app_settings(dir.path).terminal_database_path, "C:\\PROG\\DATA\\POS_LOC.GDB");
    core::save_terminal_database_path(dir.path, "/data/pos.fdb");
    // Saving into a file with LF endings adds the key to the existing [default] section and keeps
    // LF.
    EXPECT_EQ(read_file(dir.path / "zendrel.ini"), "[default]\nOTHER=1\nPOS_LOC=/data/pos.fdb\n");

    fs::remove(dir.path / "zendrel.ini");
    // Saving when there is no file creates one that holds only that section and key, with CRLF
    // endings.
    core::save_terminal_database_path(dir.path, "x");
    EXPECT_EQ(read_file(dir.path / "zendrel.ini"), "[default]\r\nPOS_LOC=x\r\n");
}

TEST(ConnectionConfig, AMissingFileIsAStartupErrorThatSaysWhatToPutInIt) {
    TempDir dir;
    // Reaching FAIL means that no StartupError was thrown.
    try {
        core::read_connection_config(dir.path, core::AppSettings{});
        FAIL();
    } catch (const core::StartupError& error) {
        // show_to_user marks this error as meant for the user to see.
        EXPECT_TRUE(error.show_to_user());
        std::string message = error.what();
        // The message names the missing file and the section header it needs.
        EXPECT_NE(message.find("dbxconnections.ini"), std::string::npos) << message;
        EXPECT_NE(message.find("[Kelvra]"), std::string::npos) << message;
    }
}

TEST(ConnectionConfig, MissingKeysTakeTheDocumentedDefaults) {
    TempDir dir;
    // The section header is written in lowercase here and is still found; only the database key is
    // given.
    write_file(dir.path / "dbxconnections.ini", "[kelvra]\r\ndatabase=10.0.0.5:D:\\HQ\\POSDATA.GDB\r\n");
    core::ConnectionConfig config = core::read_connection_config(dir.path, core::AppSettings{});
    EXPECT_EQ(config.head_office.database, "10.0.0.5:D:\\HQ\\POSDATA.GDB");
    EXPECT_EQ(config.head_office.user, "SYSDBA");
    EXPECT_EQ(config.head_office.role, "RoleName");
    EXPECT_EQ(config.head_office.sql_dialect, 3);
    EXPECT_EQ(config.terminal.user, "SYSDBA");
    // Only that the terminal password has some default is checked, not what it is.
    EXPECT_FALSE(config.terminal.password.empty());
    EXPECT_EQ(config.access_code, "8097302");
}

// A wrong number or choice never passes in silence: one notice names the file, the key, the value and what is
// used instead, and the run goes on with that.
struct WrongSetting {
    // Becomes part of the test's name through the instantiation's name generator.
    const char* name;
    const char* file;
    const char* lines;  // below the file's section header
    // Expected notice text without the "<path>: " prefix, which the test adds.
    std::string notice;
    // The value the setting must hold after the notice, read back through value.
    int used;
    // Picks the one setting that a case checks, from whichever of the two parsed results holds it.
    int (*value)(const core::AppSettings&, const core::ConnectionConfig&);
};

class WrongSettings : public ::testing::TestWithParam<WrongSetting> {};

TEST_P(WrongSettings, AreNamedWithWhatIsUsedInstead) {
    TempDir dir;
    const WrongSetting& wrong = GetParam();
    // The wrong lines go into the file the case names; the other file gets only its section
    // header, and dbxconnections.ini always gets the database key as well.
    const bool in_options = std::string(wrong.file) == "zendrel.ini";
    write_file(dir.path / "zendrel.ini", std::string("[options]\r\n") + (in_options ? wrong.lines : ""));
    write_file(dir.path / "dbxconnections.ini",
               std::string("[Kelvra]\r\nDatabase=hq:POSDATA\r\n") + (in_options ? "" : wrong.lines));
    // Owner-only permissions keep the notice about a readable secrets file out of the expected
    // list.
    fs::permissions(dir.path / "dbxconnections.ini", fs::perms::owner_read | fs::perms::owner_write);
    // The settings are read first because read_connection_config takes them.
    core::AppSettings settings = core::read_app_settings(dir.path);
    core::ConnectionConfig connections = core::read_connection_config(dir.path, settings);
    std::vector<std::string> notices = settings.notices;
    notices.insert(notices.end(), connections.notices.begin(), connections.notices.end());
    // Exactly one notice is expected across both files, prefixed with the full path of the file it
    // concerns.
    EXPECT_EQ(notices, std::vector<std::string>{(dir.path / wrong.file).string() + ": " + wrong.notice});
    EXPECT_EQ(wrong.value(settings, connections), wrong.used);
}

int connect_timeout(const core::AppSettings& settings, const core::ConnectionConfig&) {
    return settings.connect_timeout_seconds;
}
int stall_timeout(const core::AppSettings& settings, const core::ConnectionConfig&) {
    return settings.stall_timeout_seconds;
}
int parallel_terminals(const core::AppSettings& settings, const core::ConnectionConfig&) {
    return settings.parallel_terminals;
}
int member_queue_pause(const core::AppSettings& settings, const core::ConnectionConfig&) {
    return settings.member_queue_pause_ms;
}
// The bool becomes 0 or 1, so the unknown write path case expects 0, which is batched.
int classic_writes(const core::AppSettings& settings, const core::ConnectionConfig&) {
    return settings.classic_terminal_writes;
}
int head_office_dialect(const core::AppSettings&, const core::ConnectionConfig& connections) {
    return connections.head_office.sql_dialect;
}
int head_office_timeout(const core::AppSettings&, const core::ConnectionConfig& connections) {
    return connections.head_office.connect_timeout_seconds;
}

// Worked: ParallelTerminals 500 is clamped to 256 and 0 to 1, the ends of its range, while
// non-numbers and negative values take the default (15, 120 or 0) rather than a bound; "30s" and
// an empty value both count as not a whole number.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongSettings,
    ::testing::Values(
        WrongSetting{"ConnectTimeoutNotANumber", "zendrel.ini", "ConnectTimeout=abc\r\n",
                     "[options] ConnectTimeout=abc is not a whole number; 15 is used instead", 15, connect_timeout},
        WrongSetting{"ConnectTimeoutWithAUnit", "zendrel.ini", "ConnectTimeout=30s\r\n",
                     "[options] ConnectTimeout=30s is not a whole number; 15 is used instead", 15, connect_timeout},
        WrongSetting{"ConnectTimeoutNegative", "zendrel.ini", "ConnectTimeout=-1\r\n",
                     "[options] ConnectTimeout=-1 is below 0; 15 is used instead", 15, connect_timeout},
        WrongSetting{"StallTimeoutNegative", "zendrel.ini", "StallTimeout=-5\r\n",
                     "[options] StallTimeout=-5 is below 0; 120 is used instead", 120, stall_timeout},
        WrongSetting{"StallTimeoutEmpty", "zendrel.ini", "StallTimeout=\r\n",
                     "[options] StallTimeout= is not a whole number; 120 is used instead", 120, stall_timeout},
        WrongSetting{"TooManyParallelTerminals", "zendrel.ini", "ParallelTerminals=500\r\n",
                     "[options] ParallelTerminals=500 is above 256; 256 is used instead", 256, parallel_terminals},
        WrongSetting{"NoParallelTerminals", "zendrel.ini", "ParallelTerminals=0\r\n",
                     "[options] ParallelTerminals=0 is below 1; 1 is used instead", 1, parallel_terminals},
        WrongSetting{"MemberQueuePauseNegative", "zendrel.ini", "MemberQueuePauseMs=-10\r\n",
                     "[options] MemberQueuePauseMs=-10 is below 0; 0 is used instead", 0, member_queue_pause},
        WrongSetting{"UnknownWritePath", "zendrel.ini", "TerminalWritePath=fast\r\n",
                     "[options] TerminalWritePath=fast is neither classic nor batched; batched is used instead", 0,
                     classic_writes},
        WrongSetting{"HeadOfficeDialect", "dbxconnections.ini", "SQLDialect=4\r\n",
                     "[Kelvra] SQLDialect=4 is above 3; 3 is used instead", 3, head_office_dialect},
        WrongSetting{"HeadOfficeConnectTimeout", "dbxconnections.ini", "ConnectTimeout=ten\r\n",
                     "[Kelvra] ConnectTimeout=ten is not a whole number; 15 is used instead", 15,
                     head_office_timeout}),
    [](const ::testing::TestParamInfo<WrongSetting>& info) { return info.param.name; });

// The edge values (timeouts 0, 256 terminals, pause 0, dialect 3) are accepted, and "Classic" with
// a capital letter still selects classic writes.
TEST(Settings, RightValuesDrawNoNotice) {
    TempDir dir;
    write_file(dir.path / "zendrel.ini",
               "[options]\r\nConnectTimeout=0\r\nStallTimeout=0\r\nParallelTerminals=256\r\n"
               "MemberQueuePauseMs=0\r\nTerminalWritePath=Classic\r\n");
    write_file(dir.path / "dbxconnections.ini", "[Kelvra]\r\nDatabase=hq:POSDATA\r\nSQLDialect=3\r\n");
    fs::permissions(dir.path / "dbxconnections.ini", fs::perms::owner_read | fs::perms::owner_write);
    core::AppSettings settings = core::read_app_settings(dir.path);
    EXPECT_TRUE(settings.notices.empty());
    EXPECT_TRUE(settings.classic_terminal_writes);
    EXPECT_EQ(settings.parallel_terminals, 256);
    EXPECT_TRUE(core::read_connection_config(dir.path, settings).notices.empty());
}

// The secrets file that others can read draws one line naming it and the command that mends it.
struct FileMode {
    // Becomes part of the test's name through the instantiation's name generator.
    const char* name;
    fs::perms mode;
    // Whether exactly one notice is expected.
    bool warned;
};

class SecretsFileMode : public ::testing::TestWithParam<FileMode> {};

TEST_P(SecretsFileMode, OthersWhoCanReadItAreWarnedAbout) {
    TempDir dir;
    const fs::path file = dir.path / "dbxconnections.ini";
    write_file(file, "[Kelvra]\r\nDatabase=hq:POSDATA\r\n");
    // The mode is set after writing, so the mode the file was created with does not matter.
    fs::permissions(file, GetParam().mode);
    std::vector<std::string> notices = core::read_connection_config(dir.path, core::AppSettings{}).notices;
    // gtest evaluates the streamed message only when the check fails, so notices.front() runs only
    // when notices is not empty.
    if (GetParam().warned)
        EXPECT_EQ(notices, std::vector<std::string>{file.string() +
                                                    " holds passwords and other users can read it: chmod 600 " +
                                                    file.string()});
    else
        EXPECT_TRUE(notices.empty()) << notices.front();
}

// Worked: any read bit for the group or others warns, as 0640, 0644 and 0604 show; 0600 and 0400
// do not warn.
INSTANTIATE_TEST_SUITE_P(Cases, SecretsFileMode,
                         ::testing::Values(FileMode{"OwnerOnly", fs::perms(0600), false},
                                           FileMode{"OwnerReadOnly", fs::perms(0400), false},
                                           FileMode{"GroupCanRead", fs::perms(0640), true},
                                           FileMode{"EveryoneCanRead", fs::perms(0644), true},
                                           FileMode{"OthersOnly", fs::perms(0604), true}),
                         [](const ::testing::TestParamInfo<FileMode>& info) { return info.param.name; });

// What `read` raises, read in a child process that runs as the user nobody (65534) when `as_nobody`; empty when
// it raises nothing.
std::string error_reading(const std::function<void()>& read, bool as_nobody) {
    // The pipe carries the child's error message back to the parent.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // fork keeps the change of user inside the child, so the test process keeps its own user.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group is set before the user because an unprivileged process could no longer change
        // its group; exit code 3 marks a failed switch.
        if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string message;
        try {
            read();
        } catch (const std::exception& error) {
            message = error.what();
        }
        // Exit code 4 marks a short write, which the parent's check turns into a failure.
        ssize_t written = ::write(pipe_fds[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    // Reading stops at end of file, which arrives once the child has exited; the parent closed its
    // own write end above, otherwise end of file would never come.
    std::string message;
    char buffer[1024];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any exit other than 0, including codes 3 and 4 or a signal, fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return message;
}

// A settings file that is there but cannot be read says so, with the reason and who may read it, instead of
// being taken for an empty file (the defaults) or one without the head-office section.
TEST(SettingsFiles, AFileThatCannotBeReadIsNamedWithTheReason) {
    struct Case {
        const char* file;
        bool folder;  // a folder of that name, else a file only its owner (root) may read, read as nobody
        std::string expected;
    };
    // The expected reason for a file only root may read: it names the owner, group, mode and the
    // user the program runs as.
    const std::string owner_only = ": Permission denied (owner root, group root, mode 600: only root may read it; "
                                   "this program runs as nobody)";
    const Case cases[] = {{"zendrel.ini", true, ": Is a directory"},
                          {"dbxconnections.ini", true, ": Is a directory"},
                          {"mch_no.txt", true, ": Is a directory"},
                          {"zendrel.ini", false, owner_only},
                          {"dbxconnections.ini", false, owner_only}};
    for (const Case& c : cases) {
        // The file cases need root, which is the only user that can make a file unreadable to
        // nobody and then switch to nobody.
        if (!c.folder && ::geteuid() != 0) continue;  // only root can hand a file to another user
        TempDir dir;
        // Others may enter the folder, so only the file's own mode refuses the read.
        fs::permissions(dir.path, fs::perms(0755));
        write_file(dir.path / "zendrel.ini", "[options]\r\nConnectTimeout=5\r\n");
        write_file(dir.path / "dbxconnections.ini", "[Kelvra]\r\nDatabase=hq:POSDATA\r\n");
        const fs::path path = dir.path / c.file;
        if (c.folder) {
            // A directory of the same name takes the place of the file.
            fs::remove(path);
            fs::create_directory(path);
        } else {
            fs::permissions(path, fs::perms(0600));
        }
        std::string message = error_reading(
            [&] {
                // The mch_no.txt case calls read_settings_file directly on its path.
                if (std::string(c.file) == "mch_no.txt") {
                    core::read_settings_file(path);
                    return;
                }
                core::AppSettings settings = core::read_app_settings(dir.path);
                core::read_connection_config(dir.path, settings);
            },
            !c.folder);
        // Every message starts with "cannot read" and the path, followed by the reason.
        EXPECT_EQ(message, "cannot read " + path.string() + c.expected) << c.file;
    }
}

// A misspelled key or section draws one line naming it and the nearest name zendrel knows; the run goes on. In
// dbxconnections.ini, which the original program's driver shares, its parameters and other connections' sections
// pass, but not a section that is a typing error of ours.
TEST(Settings, UnknownKeysAndSectionsAreNamedWithTheNearestKnownName) {
    struct Case {
        const char* file;
        std::string content;
        std::vector<std::string> expected;  // after "<path>: "
    };
    // Every case needs the head-office database line in dbxconnections.ini.
    const std::string database = "[Kelvra]\r\nDatabase=hq:POSDATA\r\n";
    // Worked: ConectTimeout is matched to ConnectTimeout; [DEFAULT], pos_loc and historydays draw
    // nothing, so known names match in any case, and a commented line is skipped; driver keys and
    // [OtherShop] pass, but [Terminl] is named as near [Terminal].
    const Case cases[] = {
        {"zendrel.ini", "[options]\r\nConectTimeout=5\r\n",
         {"[options] ConectTimeout is not a setting zendrel knows (nearest: ConnectTimeout); it is ignored"}},
        {"zendrel.ini", "[Optoins]\r\nConnectTimeout=5\r\nStallTimeout=9\r\n",
         {"[Optoins] is not a section zendrel knows (nearest: [options]); its lines are ignored"}},
        {"zendrel.ini", "[DEFAULT]\r\npos_loc=x\r\n[OPTIONS]\r\nhistorydays=9\r\n; ConectTimeout=5\r\n", {}},
        {"zendrel.ini", "[default]\r\nPOS_LOC=x\r\nPOSLOC=y\r\n",
         {"[default] POSLOC is not a setting zendrel knows (nearest: POS_LOC); it is ignored"}},
        {"dbxconnections.ini",
         database + "DriverName=Interbase\r\nBlobSize=-1\r\nTrim Char=False\r\n[OtherShop]\r\nDatabase=x\r\n", {}},
        {"dbxconnections.ini", database + "UserName=SYSDBA\r\n[Terminl]\r\nPassword=p\r\n",
         {"[Kelvra] UserName is not a setting zendrel knows (nearest: User_Name); it is ignored",
          "[Terminl] is not a section zendrel knows (nearest: [Terminal]); its lines are ignored"}},
        // What the fleet console reads from the same files.
        {"zendrel.ini", "[console]\r\nCertificate=c.pem\r\nPrivateKey=k.pem\r\nBehindProxy=no\r\nSessionMinutes=30\r\n",
         {}},
        {"dbxconnections.ini", database + "[Console]\r\nMetricsToken=t\r\n", {}},
        {"dbxconnections.ini", database + "[Security]\r\nAccesCode=1\r\n",
         {"[Security] AccesCode is not a setting zendrel knows (nearest: AccessCode); it is ignored"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // dbxconnections.ini is written first, and the case's own file may then replace it.
        write_file(dir.path / "dbxconnections.ini", database);
        write_file(dir.path / c.file, c.content);
        // Owner-only permissions keep the readable-secrets notice out of the comparison.
        fs::permissions(dir.path / "dbxconnections.ini", fs::perms(0600));
        core::AppSettings settings = core::read_app_settings(dir.path);
        // Only the notices from the file under test are compared.
        std::vector<std::string> notices = std::string(c.file) == "zendrel.ini"
                                               ? settings.notices
                                               : core::read_connection_config(dir.path, settings).notices;
        std::vector<std::string> expected;
        // Each expected line is prefixed with the full path of the case's file.
        for (const std::string& line : c.expected) expected.push_back((dir.path / c.file).string() + ": " + line);
        EXPECT_EQ(notices, expected) << c.content;
    }
}

// The example dbxconnections.ini is public: its placeholder access code must not unlock the common parameters of
// a fresh installation. It counts as no code, and one line says so. The example files hold no unknown name.
TEST(Settings, TheExamplesPlaceholderAccessCodeIsNoCode) {
    TempDir dir;
    // The example files come from the source tree, whose path is given by the ZENDREL_SOURCE_DIR
    // macro.
    const fs::path examples = fs::path(ZENDREL_SOURCE_DIR) / "packaging" / "examples";
    fs::copy_file(examples / "dbxconnections.ini", dir.path / "dbxconnections.ini");
    fs::copy_file(examples / "zendrel.ini", dir.path / "zendrel.ini");
    // Owner-only permissions leave the placeholder notice as the only notice expected.
    fs::permissions(dir.path / "dbxconnections.ini", fs::perms(0600));
    core::AppSettings settings = core::read_app_settings(dir.path);
    // front is evaluated only when the check fails, that is, only when notices is not empty.
    EXPECT_TRUE(settings.notices.empty()) << settings.notices.front();
    core::ConnectionConfig config = core::read_connection_config(dir.path, settings);
    // The placeholder code is read as no code at all.
    EXPECT_EQ(config.access_code, "");
    EXPECT_EQ(config.notices, std::vector<std::string>{(dir.path / "dbxconnections.ini").string() +
                                                       ": [Security] AccessCode is still the example's placeholder, "
                                                       "which unlocks nothing: set your own code there to send the "
                                                       "common parameters"});
}

// A lock or history that another user left in a state folder is named with the chown that gives it back to the
// folder's owner.
TEST(StateFolder, AFileOfAnotherUserIsNamedWithTheChownThatMendsIt) {
    // Skipped unless running as root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    TempDir dir;
    const fs::path lock = dir.path / "zendrel.lock", history = dir.path / "zendrel-history.sqlite";
    write_file(lock, "");
    write_file(history, "");
    // The folder and both files belong to root, so there is nothing to mend and the result is
    // empty.
    EXPECT_EQ(core::ownership_fix(dir.path, {lock, history}), "");
    // Only the history file is handed to nobody; the lock stays root's.
    ASSERT_EQ(::chown(history.c_str(), 65534, 65534), 0);
    // Only the file with the wrong owner is named, together with the folder's owner and the chown
    // command.
    EXPECT_EQ(core::ownership_fix(dir.path, {lock, history}),
              history.string() + " does not belong to root, the owner of " + dir.path.string() +
                  " (a run as another user left it): chown root: " + history.string());
}

// The command a refusal shows runs the same program with the same arguments, quoted for the shell, without the
// access code.
TEST(StateFolder, TheCommandShownIsTheSameRunWithoutTheAccessCode) {
    // Worked: both "--access-code VALUE" and "--access-code=VALUE" have the value replaced by
    // CODE; an argument with a space is single-quoted, and an embedded single quote is written as
    // '\''.
    EXPECT_EQ(core::shown_command({"zendrel-cli", "--terminals=0001,0002", "--access-code", "8097302", "--log",
                                  "/var/log/zendrel/my log.txt", "--access-code=secret", "it's"}),
              "zendrel-cli --terminals=0001,0002 --access-code CODE --log '/var/log/zendrel/my log.txt' "
              "--access-code=CODE 'it'\\''s'");
}

}  // namespace
