// Terminals that cost bounded time: one that drops connection requests, one that takes the connection and
// says nothing, and one whose server freezes in the middle of a category. Every address is a loopback one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core/startup.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_databases.h"
#include "transfer/database/reachability.h"
#include "transfer/run/run.h"

namespace {

using Clock = std::chrono::steady_clock;
using transfer::Connection;
using transfer::DatabaseError;

using zendrel_test::SilentListener;

// Builds settings for the SYSDBA user with the test password and a connect timeout in seconds. The
// parameterized test passes kTimeout = 2, and its expected message repeats that as "2 秒".
transfer::ConnectionSettings settings_for(const std::string& database, int timeout_seconds) {
    transfer::ConnectionSettings settings;
    settings.database = database;
    settings.user = "SYSDBA";
    settings.password = zendrel_test::test_password();
    settings.connect_timeout_seconds = timeout_seconds;
    return settings;
}

// One listener behaviour per instance. name labels the test and its printout, and drops_requests
// goes straight to the SilentListener constructor.
struct Case {
    const char* name;
    bool drops_requests;
};

// Lets gtest print a Case by its name in failure messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DeadTerminal : public ::testing::TestWithParam<Case> {};

TEST_P(DeadTerminal, CostsTheConnectTimeoutAndSaysTheHostDidNotAnswer) {
    SilentListener listener(GetParam().drops_requests);
    constexpr int kTimeout = 2;
    auto started = Clock::now();
    try {
        Connection connection(settings_for(listener.database(), kTimeout));
        // Reached only if the constructor returned. FAIL() returns from the test body, so the
        // timing check below is then skipped.
        FAIL() << "connected to a listener that never answers";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost);
        // The error text goes through the CP950 codec's to_utf8 before it is compared with the
        // UTF-8 literal below.
        const std::string reason = transfer::TextCodec("CP950").to_utf8(error.what());
        // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the address and
        // the timeout text, and may carry more after them.
        EXPECT_EQ(reason.rfind("無法連線 " + listener.address() + "：2 秒內沒有回應（ConnectTimeout）", 0), 0u)
            << reason;
    }
    // Allows two seconds beyond kTimeout (under 4 s), so a connect that ignored its timeout fails
    // here instead of hanging the suite.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(kTimeout + 2));
}

// The lambda makes each Case's name the test-name suffix, e.g.
// Listeners/DeadTerminal.CostsTheConnectTimeout…/DropsConnectionRequests.
INSTANTIATE_TEST_SUITE_P(Listeners, DeadTerminal,
                         ::testing::Values(Case{"DropsConnectionRequests", true},
                                           Case{"AcceptsButNeverSpeaks", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeadTerminal, AHeadOfficeThatDropsConnectionRequestsEndsStartUpWithinItsTimeout) {
    SilentListener listener(true);
    // A fixed folder name shared between runs: create_directories succeeds when the folder already
    // exists, and both ini files are overwritten.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zendrel-dead-head-office";
    std::filesystem::create_directories(dir);
    // Each temporary ofstream is destroyed at the end of its statement, so the file is flushed and
    // closed before start_session reads it.
    std::ofstream(dir / "dbxconnections.ini") << "[Kelvra]\r\nDatabase=" << listener.database() << "\r\n";
    // ConnectTimeout=2 is why the expected message says 2 seconds and why the check below allows
    // 4.
    std::ofstream(dir / "zendrel.ini") << "[options]\r\nConnectTimeout=2\r\n";
    auto started = Clock::now();
    try {
        core::start_session(dir, core::AutomaticMode::Interactive);
        ADD_FAILURE() << "started against a head office that never answers";
    } catch (const core::StartupError& error) {
        // The failure must be a StartupError marked to be shown to the user, and its message need
        // only contain the connect text, not start with it.
        EXPECT_TRUE(error.show_to_user());
        EXPECT_NE(std::string(error.what()).find("無法連線 " + listener.address() + "：2 秒內沒有回應"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    std::filesystem::remove_all(dir);
}

TEST(DeadTerminal, AddressFormsNameTheirServer) {
    struct Form {
        const char* database;
        const char* host;
        const char* port;
    };
    for (Form form :
         {Form{"10.0.0.5:c:\\data\\pos.gdb", "10.0.0.5", "3050"}, Form{"pos7/3052:POS_LOC", "pos7", "3052"},
          Form{"[::1]/3051:/db/pos.fdb", "::1", "3051"}, Form{"inet://pos7:3055/POS_LOC", "pos7", "3055"},
          Form{"host/gds_db:x", "host", "gds_db"}}) {
        auto server = transfer::server_of(form.database);
        ASSERT_TRUE(server) << form.database;
        EXPECT_EQ(server->host, form.host) << form.database;
        EXPECT_EQ(server->port, form.port) << form.database;
    }
    // A bare alias, a Windows drive path and a Unix path have no server. The drive letter's colon
    // must not be read as a host separator.
    for (const char* local : {"POS_LOC", "C:\\PROG\\DATA\\POS_LOC.GDB", "/var/db/pos.fdb"})
        EXPECT_FALSE(transfer::server_of(local)) << local;
}

// A private server (number 6) that only this test stops and resumes. The test runs twice (once ending hung calls
// by shutting the socket down), so a lock file keeps the two runs from using the server at the same time.
class FrozenServer {
public:
    // Takes an exclusive flock first, which blocks while the other run holds it. It then starts
    // server 6 and reads its pid, keeping the lock until the destructor closes the descriptor.
    FrozenServer() {
        std::filesystem::create_directories(zendrel_test::server_base());
        lock_ = ::open((zendrel_test::server_base() / "frozen-server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the server to freeze");
        // ZENDREL_SOURCE_DIR names the source tree. The script path is quoted so that spaces in it
        // survive the shell.
        std::string command = std::string("\"") + ZENDREL_SOURCE_DIR + "/scripts/fbserver\" start-one " +
                              std::to_string(number_) + " >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot start the test server to freeze");
        // If the pid file is missing or unreadable, pid_ stays 0, and the check below turns that
        // into an error.
        std::ifstream in(zendrel_test::server_base() / ("srv" + std::to_string(number_)) / "firebird.pid");
        in >> pid_;
        if (pid_ <= 0) throw std::runtime_error("no pid for the test server to freeze");
    }
    int number() const { return number_; }
    // Resumes before releasing the lock, so the next holder never finds server 6 stopped. SIGCONT
    // to a process that is already running has no effect.
    ~FrozenServer() {
        resume();
        ::close(lock_);
    }
    // SIGSTOP cannot be caught, so calls to server 6 hang with their sockets open instead of being
    // refused.
    void freeze() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_ = 0;
    int number_ = 6;
    int lock_ = -1;
};

// Terminal 0 on server 6 freezes inside its step. The 2 s stall watchdog must end it as a lost
// connection while terminal 1 on server 1 completes.
TEST(StallWatchdog, AServerFrozenMidCategoryEndsThatTerminalAsALostConnectionAndTheRunGoesOn) {
    FrozenServer server;
    zendrel_test::TestDatabase head_office(zendrel_test::Template::HeadOffice);
    zendrel_test::TestDatabase frozen_terminal(zendrel_test::Template::Terminal, server.number());
    zendrel_test::TestDatabase live_terminal(zendrel_test::Template::Terminal, 1);
    auto head = head_office.connect();

    std::vector<std::string> paths = {frozen_terminal.path(), live_terminal.path()};
    // Each call returns the next entry of order and repeats the last once exhausted: call 0 gives
    // the frozen path, call 1 and later give the live one. asked is mutable because the override
    // is const, and order must be set before the run.
    struct PathConsole : zendrel_test::RecordingOutput {
        std::vector<std::string>* order = nullptr;
        mutable size_t asked = 0;
        std::string terminal_database_path() const override {
            return (*order)[std::min(asked++, order->size() - 1)];
        }
    } path_console;
    path_console.terminals = {{frozen_terminal.address(), "0001", "S1,[frozen]"},
                              {live_terminal.address(), "0002", "S2,[live]"}};
    path_console.checked_terminals = {0, 1};
    path_console.checked_categories = {0};
    path_console.order = &paths;

    transfer::RunSettings settings = zendrel_test::test_run_settings();
    // With a 2 s stall limit, the 12 s bound below leaves room for both terminals' connections as
    // well as the stall.
    settings.terminal.stall_timeout_seconds = 2;
    int turns = 0;
    // The step counts turns, freezes the server only on terminal 0, and then queries, so the query
    // is what hangs. turns == 2 proves the run went on to terminal 1.
    std::vector<transfer::TransferStep> steps = {{0, [&](transfer::RunContext& context) {
                                                      ++turns;
                                                      context.log_terminal(" step...!");
                                                      if (context.terminal_index == 0) server.freeze();
                                                      context.terminal.query(
                                                          "SELECT COUNT(*) FROM RDB$RELATIONS");
                                                  }}};
    transfer::Transfer transfer(*head, settings, path_console, steps);
    auto started = Clock::now();
    transfer.run();
    auto took = Clock::now() - started;
    // FrozenServer is declared first and so destroyed last. Resuming here means the objects
    // destroyed before it find server 6 running.
    server.resume();

    EXPECT_EQ(turns, 2);
    EXPECT_EQ(transfer.failed_terminals(), 1);
    EXPECT_EQ(transfer.finished_terminals(), 1);
    EXPECT_LT(took, std::chrono::seconds(12));
    const auto& lines = path_console.lines;
    auto has = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    // These are exact-line matches: two spaces precede Connect Error, and one space precedes the
    // completion text.
    EXPECT_TRUE(has(frozen_terminal.address() + "  Connect Error...!"));
    EXPECT_TRUE(has(live_terminal.address() + " 傳送完成...!"));
    bool explained = false;
    // The stall reason may be only part of a details entry, so a substring search is used.
    for (const std::string& detail : path_console.details)
        explained = explained || detail.find("的連線中斷：2 秒內沒有進展（StallTimeout）") != std::string::npos;
    EXPECT_TRUE(explained) << ::testing::PrintToString(path_console.details);
}

}  // namespace
