// The headless entry as a scheduler runs it: its command-line contract, one run per settings folder, settings
// checked before anything is written, clean stops on SIGINT and SIGTERM, the log file and the summary.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/run_lock.h"
#include "tests/support/cli_process.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"
#include "transfer/category_table.h"

namespace {

namespace fs = std::filesystem;
using transfer::Value;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

using zendrel_test::Cli;

// Holds one finished run of the command: its exit status and everything it wrote to standard
// output and standard error, each kept as a string of its own.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

// Starts the command through Cli with the given arguments, waits in finish() for its exit status,
// then returns the status together with the captured output. Use it only for runs that end by
// themselves, since nothing here signals or waits on output.
Ran run(const std::vector<std::string>& arguments) {
    Cli cli(arguments);
    int status = cli.finish();
    return {status, cli.out, cli.err};
}

// Counts newline characters, so "x\n" gives 1 and "a\nb" also gives 1. A final line without a
// newline is not counted.
int lines_in(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Each test gets two fresh databases, a head office and a terminal, plus a settings folder that
// points at both. Members are built in the order they are declared, so head_office_db must come
// before head_office and folder, and dir, a reference into folder, must come last.
class HeadlessEntry : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    zendrel_test::SettingsFolder folder{"zendrel-cli-", head_office_db, terminal_db.path()};
    const fs::path& dir = folder.dir;

    void SetUp() override {
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S02', :IP, '0002', 'second')",
            {{"IP", Value(zendrel_test::server_address(1))}});
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S01', '127.0.0.1/3099', "
            "'0001', 'gone')");
    }
    void write(const std::string& name, const std::string& text) { folder.write(name, text); }
    // --config-dir is always placed first, ahead of any extra arguments.
    std::vector<std::string> config() const { return {"--config-dir=" + dir.string()}; }
    std::vector<std::string> config(std::vector<std::string> more) const {
        more.insert(more.begin(), "--config-dir=" + dir.string());
        return more;
    }
    // Reads the first column of the query's first row as text and converts it with std::stoi,
    // which throws on a result that is not a number.
    int count(transfer::Connection& connection, const std::string& sql) {
        return std::stoi(connection.query(sql).text(0));
    }
};

TEST_F(HeadlessEntry, VersionAndHelpAnswerWithoutSettings) {
    Ran version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole of standard output must be exactly one line of three dot-separated numbers.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zendrel-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;

    for (const char* help : {"-h", "--help"}) {
        Ran ran = run({help});
        EXPECT_EQ(ran.status, 0);
        // Every data category of the category table, by number and caption.
        for (const transfer::CategoryEntry& category : transfer::category_table())
            EXPECT_TRUE(std::regex_search(
                ran.out, std::regex(" " + std::to_string(category.number) + "  " +
                                    std::regex_replace(category.caption, std::regex("[()]"), "\\$&"))))
                << category.caption;
        // Help must also document exit status 3, the refused second run.
        EXPECT_NE(ran.out.find("3 another run holds"), std::string::npos);
        // It fits a terminal of 80 columns; a CJK character takes two.
        std::istringstream lines(ran.out);
        for (std::string line; std::getline(lines, line);) {
            size_t columns = 0;
            // Column width is counted from UTF-8 lead bytes. ASCII adds 1. A lead byte of 0xE1 or
            // more adds 2, and its continuation bytes add nothing, so a three-byte CJK character
            // counts as 2 columns.
            for (size_t i = 0; i < line.size(); ++i) {
                unsigned char byte = static_cast<unsigned char>(line[i]);
                if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
                columns += byte >= 0xE1 ? 2 : 1;      // from U+1000 on: the CJK captions
            }
            EXPECT_LE(columns, 80u) << line;
        }
    }
}

TEST_F(HeadlessEntry, AUsageErrorIsOneLineThatPointsAtHelp) {
    // Each case must fail at argument parsing: an unknown option, a bad value, an option missing
    // its value, --watch combined with --mode=full, and a bare word.
    for (std::vector<std::string> wrong : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                                {"--mode=sometimes"},
                                                                                {"--categories=15"},
                                                                                {"--categories", "x"},
                                                                                {"--local=yes"},
                                                                                {"--terminals"},
                                                                                {"--watch=2", "--mode=full"},
                                                                                {"stray"}}) {
        // The failing arguments are labelled by their first word only.
        Ran ran = run(wrong);
        EXPECT_EQ(ran.status, 2) << wrong[0];
        // Exactly one line on standard error, and nothing at all on standard output.
        EXPECT_EQ(lines_in(ran.err), 1) << ran.err;
        EXPECT_NE(ran.err.find("try zendrel-cli --help"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
}

TEST_F(HeadlessEntry, OptionsTakeTheirValueAfterAnEqualsSignOrAsTheNextWord) {
    for (std::vector<std::string> form : std::vector<std::vector<std::string>>{
             {"--terminals=0002", "--categories=0"}, {"--terminals", "0002", "--categories", "0"}}) {
        Ran ran = run(config(form));
        EXPECT_EQ(ran.status, 0) << ran.err;
        // Both spellings must reach terminal 0002 and start sending category 0.
        EXPECT_NE(ran.out.find("127.0.0.1/3051 商品分類傳送中...!"), std::string::npos) << ran.out;
    }
}

TEST_F(HeadlessEntry, ASecondRunOnTheSameSettingsFolderIsRefusedWithStatus3NamingTheHolder) {
    // The test process itself holds the folder's lock under the name zendrel-test while the
    // command runs.
    core::RunLock held(dir, "zendrel-test");
    Ran ran = run(config({"--terminals=0002", "--categories=none"}));
    EXPECT_EQ(ran.status, 3);
    // The refusal must name the holder by this test's pid and its lock name.
    EXPECT_NE(ran.err.find("process " + std::to_string(::getpid()) + " (zendrel-test)"), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.out, "");
    // The refused run must leave the holder's lock in place: a further lock on the same folder
    // still throws RunLockHeld.
    EXPECT_THROW(core::RunLock(dir, "again"), core::RunLockHeld);
}

TEST_F(HeadlessEntry, TheLockIsFreeAgainOnceARunHasEnded) {
    EXPECT_EQ(run(config({"--terminals=0002", "--categories=none"})).status, 0);
    // The temporary RunLock is built and destroyed inside the expression; building it must not
    // throw once the command has exited.
    EXPECT_NO_THROW(core::RunLock(dir, "after"));
}

TEST_F(HeadlessEntry, AnEmptyMachineTableIsAStartUpErrorNamingTheHeadOfficeDatabase) {
    // With no machines at all, start-up stops with status 2. The error must name both the database
    // file and the MCH_ITEM table.
    head_office->execute("DELETE FROM MCH_ITEM");
    Ran ran = run(config());
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find(head_office_db.settings().database), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("MCH_ITEM"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
}

// One broken settings file for the parameterised test below: the file to overwrite, what to write
// into it, and the text standard error must contain.
struct BadSettings {
    const char* name;
    const char* file;
    std::string content;
    const char* said;  ///< what standard error must name
};

// Lets googletest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const BadSettings& bad, std::ostream* out) { *out << bad.name; }

class BadSettingsFile : public HeadlessEntry, public ::testing::WithParamInterface<BadSettings> {};

TEST_P(BadSettingsFile, StopsStartUpWithStatus2BeforeAnythingIsWritten) {
    const BadSettings& bad = GetParam();
    if (std::string(bad.file) == "dbxconnections.ini") {
        write(bad.file, bad.content);
    } else {
        write(bad.file, bad.content);
    }
    // The local terminal of --local is the test server's database under another name: nothing may reach it.
    Ran ran = run(config({"--local", "--path=" + terminal_db.path()}));
    // Status 2 with no "..START" line means the run stopped before any terminal was started. The
    // test password must not be echoed in the error.
    EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
    EXPECT_NE(ran.err.find(bad.said), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("..START"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.err.find(zendrel_test::test_password()), std::string::npos);
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFile,
    ::testing::Values(
        BadSettings{"BinaryMachineNumber", "mch_no.txt",
                    std::string("\x7f"
                                "ELF\x02\x01\x01\0\0",
                                9),
                    "printable"},
        BadSettings{"NulMachineNumber", "mch_no.txt", std::string("\0\0\0\0", 4), "printable"},
        BadSettings{"MachineNumberTooLong", "mch_no.txt", "000123\r\n", "MCH_NO holds at most 5"},
        BadSettings{"NoKelvraSection", "dbxconnections.ini", "[Terminal]\r\nPassword=x\r\n",
                    "[Kelvra] section with a Database key"},
        BadSettings{"KelvraWithoutDatabase", "dbxconnections.ini", "[Kelvra]\r\nUser_Name=SYSDBA\r\n",
                    "[Kelvra] section with a Database key"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessEntry, SecretsLeftAtTheirDefaultsAreNamedOnceWithoutTheirValues) {
    Ran ran = run(config({"--terminals=0002", "--categories=none"}));
    EXPECT_EQ(ran.status, 0);
    // The test file sets both passwords but not the access code.
    EXPECT_NE(ran.err.find("[Security] AccessCode"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("[Kelvra] Password"), std::string::npos) << ran.err;
    // The value itself must never appear on standard error.
    EXPECT_EQ(ran.err.find("8097302"), std::string::npos);
    // "documented default" must appear exactly once: it is found once, and a second search
    // starting one byte after the first match must find nothing.
    size_t first = ran.err.find("documented default");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(ran.err.find("documented default", first + 1), std::string::npos);
}

TEST_F(HeadlessEntry, WrongSettingsAndAReadableSecretsFileAreNamedAndTheRunGoesOn) {
    // The rewritten zendrel.ini keeps POS_LOC valid but gives ConnectTimeout a non-number and
    // ParallelTerminals an out-of-range value.
    write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_db.path() +
                             "\r\n[options]\r\nConnectTimeout=abc\r\nParallelTerminals=500\r\n");
    // Mode 0644 lets group and others read the file holding the passwords.
    fs::permissions(dir / "dbxconnections.ini", fs::perms(0644));
    Ran ran = run(config({"--terminals=0002", "--categories=none"}));
    // None of these problems stops the run; each is only reported, and the run still exits 0.
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Each notice names the full path of its file. The two value notices also name the fallback
    // that is used: 15 for the timeout and 256 as the cap.
    for (const std::string& notice :
         {"zendrel-cli: " + (dir / "zendrel.ini").string() +
              ": [options] ConnectTimeout=abc is not a whole number; 15 is used instead\n",
          "zendrel-cli: " + (dir / "zendrel.ini").string() +
              ": [options] ParallelTerminals=500 is above 256; 256 is used instead\n",
          "zendrel-cli: " + (dir / "dbxconnections.ini").string() +
              " holds passwords and other users can read it: chmod 600 " + (dir / "dbxconnections.ini").string() +
              "\n"})
        EXPECT_NE(ran.err.find(notice), std::string::npos) << notice << ran.err;
}

// The notices about the settings come before the head office is tried, so that the runs that cannot reach it
// (here: a wrong password) show them too; the refused login says which file and section hold it, never its value.
TEST_F(HeadlessEntry, SettingsNoticesComeFirstAndARefusedLoginNamesItsFileAndSection) {
    // A misspelt key in [options] is paired with a wrong head office password, so this run cannot
    // log in.
    write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_db.path() + "\r\n[options]\r\nConectTimeout=5\r\n");
    write("dbxconnections.ini", "[Kelvra]\r\nDatabase=" + head_office_db.settings().database +
                                    "\r\nUser_Name=SYSDBA\r\nPassword=not-the-password\r\n");
    Ran ran = run(config({"--terminals=0002"}));
    EXPECT_EQ(ran.status, 2) << ran.err;
    const std::string typo = "zendrel-cli: " + (dir / "zendrel.ini").string() +
                             ": [options] ConectTimeout is not a setting zendrel knows (nearest: ConnectTimeout); it "
                             "is ignored\n";
    const std::string where = "(the user name and password are [Kelvra] User_Name and Password in " +
                              (dir / "dbxconnections.ini").string() + ")";
    // Both texts must be present, and the notice about the unknown key must come earlier on
    // standard error than the refused login.
    size_t notice = ran.err.find(typo), refused = ran.err.find(where);
    ASSERT_NE(notice, std::string::npos) << ran.err;
    ASSERT_NE(refused, std::string::npos) << ran.err;
    EXPECT_LT(notice, refused);
    EXPECT_EQ(ran.err.find("not-the-password"), std::string::npos);
}

// A run as root on a settings folder whose state belongs to another user goes on as that user: the lock and the
// history it leaves stay usable by that user's own runs (the service's, for the installed settings).
TEST_F(HeadlessEntry, ARunAsRootOnAnotherUsersStateFolderLeavesItsFilesToThatUser) {
    // chown to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run as another user";
    // The folder and both settings files are given to uid and gid 65534, which the expected notice
    // calls nobody.
    for (const fs::path& path : {dir, dir / "zendrel.ini", dir / "dbxconnections.ini"})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    Ran ran = run(config({"--terminals=0002", "--categories=none"}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("zendrel-cli: runs as nobody, the owner of " + dir.string()), std::string::npos) << ran.err;
    // The lock file and the history database the run creates must belong to that user, not to
    // root.
    for (const char* name : {"zendrel.lock", "zendrel-history.sqlite"}) {
        struct stat status {};
        ASSERT_EQ(::stat((dir / name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_uid, 65534u) << name;
    }
}

// systemctl stop while the last terminal is still connecting (here: an address that takes the connection and
// never answers) is a stop, not a failed terminal: exit 143, which the units count as a success.
TEST_F(HeadlessEntry, AStopWhileTheLastTerminalConnectsEndsAsAStop) {
    // A non-blocking socket makes accept return -1 at once instead of waiting. Binding with port
    // 0, since the address was zeroed, lets the kernel pick a free port.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes each incoming connection from the listen queue, but the test never
    // writes to it, so the terminal connects and then never answers.
    ASSERT_EQ(::listen(listener, 4), 0);
    // getsockname reads back the port the kernel chose, and it becomes machine 0003's address.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S03', :IP, '0003', 'mute')",
                         {{"IP", Value("127.0.0.1/" + std::to_string(ntohs(address.sin_port)))}});
    Cli cli(config({"--terminals=0003", "--categories=none"}));
    int caller = -1;
    // The test polls accept up to 100 times, 50 ms apart, giving the command about five seconds to
    // reach the terminal before the test fails.
    for (int i = 0; i < 100 && caller < 0; ++i) {
        caller = ::accept(listener, nullptr, nullptr);
        if (caller < 0) ::usleep(50 * 1000);
    }
    ASSERT_GE(caller, 0) << "zendrel-cli never called the terminal";
    cli.signal(SIGTERM);
    // 143 is 128 plus SIGTERM's number 15.
    EXPECT_EQ(cli.finish(), 143) << cli.err;
    EXPECT_NE(cli.out.find("..INTERRUPTED"), std::string::npos) << cli.out;
    ::close(caller);
    ::close(listener);
}

TEST_F(HeadlessEntry, TheSummaryCountsTerminalsAndRowsPerCategory) {
    // Two rows give category 0 something to send in full mode.
    head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('C1', 'one')");
    head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('C2', 'two')");
    Ran ran = run(config({"--categories=0", "--mode=full"}));
    // Status 1 comes from the failed terminal 0001, while 0002 succeeds.
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("summary: terminals 1 done, 1 failed, 0 skipped"), std::string::npos) << ran.err;
    EXPECT_TRUE(std::regex_search(ran.err, std::regex("summary: 0 商品資料: [0-9]+ rows sent, 0 refused")))
        << ran.err;

    // --quiet silences standard output and the summary but not the reason a terminal failed.
    Ran quiet = run(config({"--categories=0", "--quiet"}));
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.find("summary:"), std::string::npos) << quiet.err;
    // Problems still reach standard error: why the unreachable terminal failed.
    EXPECT_NE(quiet.err.find("127.0.0.1/3099: 無法連線 127.0.0.1/3099：連線被拒絕"), std::string::npos) << quiet.err;
}

TEST_F(HeadlessEntry, TheLogFileIsOwnerOnlyAndHoldsDatedActivityAndDetailLines) {
    fs::path log = dir / "push.log";
    // No categories are sent, but both terminals are still contacted, so 0001 fails and the run
    // exits 1.
    Ran ran = run(config({"--categories=none", "--quiet", "--log=" + log.string()}));
    EXPECT_EQ(ran.status, 1);
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // Only the owner may read or write the log: 0600 with no other permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every log line starts with a local date and time followed by a space.
    const std::string dated = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    EXPECT_TRUE(std::regex_search(text, std::regex(dated + "127.0.0.1/3099  Connect Error...!"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(dated + "detail: 127.0.0.1/3099: "))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(dated + "127.0.0.1/3051 傳送完成...!"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(dated + "summary: terminals 1 done, 1 failed"))) << text;
    EXPECT_EQ(text.find(zendrel_test::test_password()), std::string::npos);
    EXPECT_EQ(text.find("8097302"), std::string::npos);

    // A second run appends.
    run(config({"--terminals=0002", "--categories=none", "--quiet", "--log=" + log.string()}));
    std::ifstream again(log);
    std::string longer((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // rfind(text, 0) == 0 checks that the first run's log is still the exact prefix of the file.
    EXPECT_EQ(longer.rfind(text, 0), 0u);
    EXPECT_GT(longer.size(), text.size());
}

// Reads the whole file into one string; a missing file gives an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t found = 0;
    // Searching again from one byte past each match also counts overlapping matches, so "aa"
    // occurs 3 times in "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST_F(HeadlessEntry, ALogThatTakesNoLineIsSaidOnceAndTheExitStatusShowsIt) {
    // Every write to /dev/full fails with ENOSPC.
    Ran ran = run(config({"--terminals=0002", "--categories=none", "--quiet", "--log=/dev/full"}));
    // Status 6 reports that the log could not be written, and the error must be said once, not
    // once per lost line.
    EXPECT_EQ(ran.status, 6) << ran.err;
    EXPECT_EQ(occurrences(ran.err, "cannot write the log file /dev/full: No space left on device"), 1u) << ran.err;
}

// A file system that fills up in the middle of a line: the fragment is taken back out, the run says so once and
// exits 6, and once there is room again the next run's lines start on lines of their own. A small tmpfs in a
// mount namespace of its own stands for the full disk.
TEST_F(HeadlessEntry, ALogOnAFullDiskLosesLinesWholeAndTheNextRunStartsOnAFreshLine) {
    // Mounting a tmpfs needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path mount = dir / "small";
    fs::create_directory(mount);
    // ZENDREL_CLI must be a string literal for this concatenation. Each argument is wrapped in
    // single quotes for the shell script.
    std::string run_cli = "'" ZENDREL_CLI "'";
    for (const std::string& argument : config({"--terminals=0002", "--categories=none", "--quiet"}))
        run_cli += " '" + argument + "'";
    const std::string log = (mount / "push.log").string();
    run_cli += " '--log=" + log + "'";
    // The log's first page holds 4001 bytes of an earlier run, so that only a few dozen bytes fit in it; the
    // rest of the file system is taken by a filler.
    const fs::path script = dir / "full-disk.sh";
    // The script runs under set -e. "s=0; cmd || s=$?" records a failing status without aborting
    // the script. If the tmpfs cannot be mounted, it exits 77. The filler takes whatever room is
    // left, and rm frees it before the second run. The log is copied out at the end because the
    // mount exists only inside the namespace.
    std::ofstream(script) << "set -e\n"
                          << "cd '" << dir.string() << "'\n"
                          << "mount -t tmpfs -o size=256k tmpfs small || exit 77\n"
                          << "printf '%4000s\\n' '' | tr ' ' x > small/push.log\n"
                          << "dd if=/dev/zero of=small/filler bs=4096 2>/dev/null || true\n"
                          << "s=0; " << run_cli << " 2>first.err || s=$?; echo $s > first.status\n"
                          << "rm small/filler\n"
                          << "s=0; " << run_cli << " 2>second.err || s=$?; echo $s > second.status\n"
                          << "cp small/push.log push.log\n";
    // std::system returns a wait status. The first unshare probes whether a mount namespace can be
    // created at all, and 77 from either step means that one is not available here.
    int ended = std::system(("unshare -m true || exit 77; unshare -m sh '" + script.string() + "'").c_str());
    if (WIFEXITED(ended) && WEXITSTATUS(ended) == 77) GTEST_SKIP() << "no mount namespace with a tmpfs here";
    ASSERT_EQ(ended, 0);

    // On the full disk the run must exit 6 and name the failed log exactly once.
    EXPECT_EQ(file_text(dir / "first.status"), "6\n") << file_text(dir / "first.err");
    EXPECT_EQ(occurrences(file_text(dir / "first.err"), "cannot write the log file " + log + ": No space left on device"),
              1u)
        << file_text(dir / "first.err");
    EXPECT_EQ(file_text(dir / "second.status"), "0\n") << file_text(dir / "second.err");
    std::string text = file_text(dir / "push.log");
    // The earlier run's 4000 x characters and their newline, 4001 bytes, must be untouched.
    ASSERT_EQ(text.rfind(std::string(4000, 'x') + "\n", 0), 0u);
    std::istringstream lines(text.substr(4001));
    const std::regex dated("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*");
    int complete = 0;
    // complete counts every line after those 4001 bytes, and each must be a whole dated line, so a
    // cut-off fragment would fail the match.
    for (std::string line; std::getline(lines, line); ++complete) EXPECT_TRUE(std::regex_match(line, dated)) << line;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GT(complete, 3);  // the second run's lines, at least
    EXPECT_NE(text.find("summary: terminals 1 done"), std::string::npos) << text;
}

TEST_F(HeadlessEntry, ProgressGoesToStandardErrorOnlyWhenItIsATerminal) {
    {
        // The 300 products are inserted in one transaction and committed together.
        transfer::Transaction batch(*head_office);
        for (int i = 0; i < 300; ++i)
            head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES (:ID, 'x', 1)",
                                 {{"ID", "P" + std::to_string(1000 + i)}});
        batch.commit();
    }
    std::vector<std::string> arguments = config({"--terminals=0002", "--categories=0", "--mode=full"});
    Ran piped = run(arguments);
    EXPECT_EQ(piped.status, 0) << piped.err;
    // With standard error on a pipe there is no carriage-return progress redraw.
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;

    int terminal = -1;
    // forkpty gives the child a pseudo-terminal as its controlling terminal and standard streams.
    // The parent reads both output streams through the returned master descriptor.
    pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The argument strings belong to the child's copy of arguments after the fork, so passing
        // their data() to execv is fine. If execv returns, the child exits with 127.
        std::vector<char*> argv = {const_cast<char*>(ZENDREL_CLI)};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(ZENDREL_CLI, argv.data());
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(terminal, buffer, sizeof buffer)) > 0) screen.append(buffer, static_cast<size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only a run whose standard error is a terminal shows the progress count.
    EXPECT_NE(screen.find("300 / 300 (100%)"), std::string::npos) << screen;
}

// One stopping signal with the exit status it must produce.
struct Stop {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class StoppedRun : public HeadlessEntry, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedRun, EndsAfterTheCurrentRowWithTheInterruptionLineAndKeepsTheQueue) {
    // 6000 queued changes keep the run busy sending, so the signal arrives while rows are still
    // being written.
    constexpr int kProducts = 6000;
    {
        transfer::Transaction batch(*head_office);
        for (int i = 0; i < kProducts; ++i) {
            std::string id = "P" + std::to_string(100000 + i);
            head_office->execute(
                "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_BARCODE, SALE_PRICE) VALUES (:ID, :NAME, "
                ":CODE, 10)",
                {{"ID", id}, {"NAME", "product " + id}, {"CODE", "471" + std::to_string(1000000 + i)}});
            head_office->execute(
                "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0002', :ID, 'CHANGE')",
                {{"ID", id}});
        }
        batch.commit();
    }
    Cli cli(config({"--terminals=0002", "--categories=0", "--mode=changes"}));
    // The signal is sent only after sending has begun.
    ASSERT_TRUE(cli.wait_for_output("商品資料傳送中...!")) << cli.out << cli.err;
    cli.signal(GetParam().signal);
    int status = cli.finish();

    EXPECT_EQ(status, GetParam().status) << cli.err;
    EXPECT_NE(cli.out.find("127.0.0.1/3051 傳送中斷...!"), std::string::npos) << cli.out;
    // Standard output must end with a time followed by "..INTERRUPTED".
    EXPECT_TRUE(std::regex_search(cli.out, std::regex("[0-9:]{8}\\.\\.INTERRUPTED\n$"))) << cli.out;
    EXPECT_EQ(cli.out.find("資料傳送完成...!"), std::string::npos) << cli.out;
    EXPECT_EQ(cli.out.find("Connect Error"), std::string::npos) << cli.out;
    EXPECT_NE(cli.err.find(GetParam().name), std::string::npos) << cli.err;
    // The stopped terminal counts as skipped, neither done nor failed.
    EXPECT_NE(cli.err.find("summary: terminals 0 done, 0 failed, 1 skipped"), std::string::npos) << cli.err;
    // Nothing of the queue was consumed, and the terminal got only part of the products.
    EXPECT_EQ(count(*head_office, "SELECT COUNT(*) FROM PRODUCT_TEMP"), kProducts);
    auto terminal = terminal_db.connect();
    // The terminal got only part of the products.
    EXPECT_LT(count(*terminal, "SELECT COUNT(*) FROM LOC_PDC"), kProducts);
    // The lock went with the process.
    EXPECT_NO_THROW(core::RunLock(dir, "after"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         ::testing::Values(Stop{"SIGINT", SIGINT, 130}, Stop{"SIGTERM", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
