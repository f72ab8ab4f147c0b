/*
 * Finds the private server folder and builds connection and run settings with the test logins.
 * TestDatabase copies a template to a uniquely named work file. StoppableServer serializes tests
 * that stop a server with an exclusive flock on a per-server file, held from construction to
 * destruction. It also starts the server at both ends of that span. rows_of and sorted_rows render
 * results as strings, and without_clock masks the leading time of log lines.
 */
#include "tests/support/test_databases.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "transfer/database/value.h"

namespace zendrel_test {
namespace {

// An unset variable and one set to the empty string both yield the fallback.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

}  // namespace

// A non-empty ZENDREL_FB_DIR wins; otherwise /dev/shm/zendrel-fb if that folder exists, else
// /tmp/zendrel-fb.
std::filesystem::path server_base() {
    std::string configured = env_or("ZENDREL_FB_DIR", "");
    if (!configured.empty()) return configured;
    if (std::filesystem::is_directory("/dev/shm/zendrel-fb")) return "/dev/shm/zendrel-fb";
    return "/tmp/zendrel-fb";
}

// Server n listens on port 3050 + n.
std::string server_address(int server) { return "127.0.0.1/" + std::to_string(3050 + server); }

std::string test_password() { return env_or("ZENDREL_TEST_PASSWORD", "plumbtide"); }

transfer::RunSettings test_run_settings() {
    transfer::RunSettings settings;
    settings.terminal.user = "SYSDBA";
    settings.terminal.password = test_password();
    settings.terminal.role = "RoleName";
    settings.terminal.connect_timeout_seconds = 5;
    settings.access_code = "8097302";
    settings.member_queue_pause_ms = 0;
    return settings;
}

TestDatabase::TestDatabase(Template from, int server) : address_(server_address(server)) {
    // One counter for every instance in the process. With the pid it keeps names apart:
    // "t4242_2_terminal.fdb" is the third copy made in process 4242.
    static std::atomic<int> counter{0};
    const char* name = from == Template::HeadOffice ? "head_office.fdb"
                       : from == Template::Terminal ? "terminal.fdb"
                                                    : "empty.fdb";
    std::filesystem::path source = server_base() / "templates" / name;
    if (!std::filesystem::exists(source))
        throw std::runtime_error("Template database " + source.string() +
                                 " is missing: start the test servers with scripts/fbserver and scripts/fbtemplates");
    std::filesystem::path work = server_base() / "work";
    std::filesystem::create_directories(work);
    std::filesystem::path target =
        work / ("t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name);
    // Overwriting lets a leftover file with the same name, from an earlier process that had the
    // same pid, be replaced.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    path_ = target.string();
}

StoppableServer::StoppableServer(int server) : server_(server) {
    std::filesystem::create_directories(server_base());
    std::string path = (server_base() / ("srv" + std::to_string(server) + ".turn")).string();
    turn_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_EX blocks until no other open of this file holds the lock, in any process. The lock
    // lasts until turn_fd_ is closed.
    if (turn_fd_ < 0 || ::flock(turn_fd_, LOCK_EX) != 0) {
        if (turn_fd_ >= 0) ::close(turn_fd_);
        throw std::runtime_error("cannot take the turn on test server " + path);
    }
    // A throwing constructor runs no destructor, so the lock is released here before the exception
    // leaves.
    try {
        start();
    } catch (...) {
        ::close(turn_fd_);
        throw;
    }
}

StoppableServer::~StoppableServer() {
    // Starting before the lock is released means the next holder finds a running server. Failures
    // are swallowed, since a destructor must not throw.
    try {
        start();
    } catch (...) {
    }
    ::close(turn_fd_);
}

void StoppableServer::kill() {
    // A missing or unreadable pid file leaves pid at 0, which throws below.
    std::ifstream pid_file(server_base() / ("srv" + std::to_string(server_)) / "firebird.pid");
    pid_t pid = 0;
    pid_file >> pid;
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
        throw std::runtime_error("test server " + std::to_string(server_) + " is not running");
    // Signal 0 only probes. The loop waits at most 200 × 25 ms = 5 s and returns even if the
    // process still exists.
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) ::usleep(25000);
}

void StoppableServer::start() {
    const std::string command =
        std::string(ZENDREL_SOURCE_DIR) + "/scripts/fbserver start-one " + std::to_string(server_) + " >/dev/null";
    // Any nonzero status throws, including a failure of system itself.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("test server " + std::to_string(server_) + " did not start");
}

TestDatabase::~TestDatabase() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

transfer::ConnectionSettings TestDatabase::settings() const {
    transfer::ConnectionSettings settings;
    settings.database = address_ + ":" + path_;
    settings.user = "SYSDBA";
    settings.password = test_password();
    settings.role = "RoleName";
    settings.connect_timeout_seconds = 5;
    return settings;
}

std::unique_ptr<transfer::Connection> TestDatabase::connect() const {
    return std::make_unique<transfer::Connection>(settings());
}

std::vector<std::vector<std::string>> rows_of(transfer::Connection& connection, const std::string& sql) {
    transfer::ResultSet result = connection.query(sql);
    std::vector<std::vector<std::string>> rows;
    for (; !result.eof(); result.next()) {
        std::vector<std::string> row;
        for (int i = 0; i < static_cast<int>(result.columns().size()); ++i)
            row.push_back(result.value(i).is_null() ? "<null>" : result.text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::vector<std::string>> sorted_rows(transfer::Connection& connection, const std::string& sql) {
    std::vector<std::vector<std::string>> rows = rows_of(connection, sql);
    // Cells compare as strings, so "10" sorts before "9".
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> without_clock(std::vector<std::string> lines) {
    // Only a clock at the very start followed by two dots is replaced. Hours up to 29 also match.
    static const std::regex clock("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.\\.");
    for (std::string& line : lines) line = std::regex_replace(line, clock, "hh:nn:ss..");
    return lines;
}

}  // namespace zendrel_test
