#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transfer/run_output.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"

namespace zendrel_test {

/// Folder of the private test servers and templates (ZENDREL_FB_DIR or the scripts' default).
std::filesystem::path server_base();
/// "127.0.0.1/3051" for server 1, "127.0.0.1/3052" for server 2.
std::string server_address(int server = 1);
/// SYSDBA password of the test servers.
std::string test_password();
/// Run settings that reach the test servers: SYSDBA with the test password, a short connect timeout, no pause
/// before the member queue is read.
transfer::RunSettings test_run_settings();

enum class Template { HeadOffice, Terminal, Empty };

/// A throwaway database copied from a template in a few milliseconds; its file is removed on destruction.
class TestDatabase {
public:
    explicit TestDatabase(Template from, int server = 1);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    /// File path as the server names it.
    const std::string& path() const { return path_; }
    /// Address of its server, e.g. "127.0.0.1/3051".
    const std::string& address() const { return address_; }
    /// Settings for a connection to it.
    transfer::ConnectionSettings settings() const;
    /// A new connection to it.
    std::unique_ptr<transfer::Connection> connect() const;

private:
    std::string path_;
    std::string address_;
};

/// Test server `server` held by a test that stops it on purpose, for as long as it uses that server. Test cases
/// run side by side, and those that stop the same server take turns: the turn is taken first, then the server is
/// started when it does not run; whatever became of it, it runs again when the turn ends, for whoever comes next.
class StoppableServer {
public:
    explicit StoppableServer(int server);
    ~StoppableServer();
    StoppableServer(const StoppableServer&) = delete;
    StoppableServer& operator=(const StoppableServer&) = delete;

    int number() const { return server_; }
    /// Kills the server as a crash or a pulled plug would (SIGKILL) and waits until it is gone.
    void kill();
    /// Starts the server again; nothing happens when it runs.
    void start();

private:
    int server_;
    int turn_fd_ = -1;
};

/// A run output for tests: options are plain fields, log lines are recorded.
class RecordingOutput : public transfer::RunOutput {
public:
    std::vector<transfer::TerminalEntry> terminals;
    std::set<int> checked_terminals;
    std::set<int> checked_categories;
    transfer::TransferMode mode = transfer::TransferMode::Changes;
    transfer::KeyMode key = transfer::KeyMode::Both;
    std::string path;
    std::string code;
    bool local = false;

    std::vector<std::string> lines;
    std::vector<std::string> details;  ///< the detail channel
    std::vector<std::pair<int, transfer::RowTally>> tallies;  ///< category_done calls
    int progress_maximum = -1;
    int progress_value = -1;
    std::vector<std::string> completions;
    bool ended = false;

    int terminal_count() const override { return static_cast<int>(terminals.size()); }
    transfer::TerminalEntry terminal(int index) const override { return terminals.at(static_cast<size_t>(index)); }
    bool terminal_checked(int index) const override { return checked_terminals.count(index) > 0; }
    bool category_checked(int category) const override { return checked_categories.count(category) > 0; }
    transfer::TransferMode transfer_mode() const override { return mode; }
    transfer::KeyMode key_mode() const override { return key; }
    std::string terminal_database_path() const override { return path; }
    std::string access_code() const override { return code; }
    bool local_automatic() const override { return local; }
    void log(const std::string& line) override { lines.push_back(line); }
    void set_progress_maximum(int maximum) override { progress_maximum = maximum; }
    void set_progress(int value) override { progress_value = value; }
    void show_completion(const std::string& text) override { completions.push_back(text); }
    void end_program() override { ended = true; }
    void report_detail(const std::string& line) override { details.push_back(line); }
    void pause(int) override {}
    void category_done(int category, const transfer::RowTally& tally) override { tallies.emplace_back(category, tally); }
};

/// All rows of a query as text, one vector per row (NULL as "<null>"), for compact assertions.
std::vector<std::vector<std::string>> rows_of(transfer::Connection& connection, const std::string& sql);
/// The same rows sorted, for assertions that do not depend on the order the server picks.
std::vector<std::vector<std::string>> sorted_rows(transfer::Connection& connection, const std::string& sql);
/// Activity-log lines with their leading clock ("14:03:07..START") written as "hh:nn:ss..", so that whole
/// sequences compare.
std::vector<std::string> without_clock(std::vector<std::string> lines);

}  // namespace zendrel_test
