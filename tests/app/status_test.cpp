// zendrel-cli --status after real runs: per terminal its last good turn, a later failure with its reason, and
// the entries waiting for it in each change queue; as a table and as JSON; without the run lock and without
// writing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/core/run_history.h"
#include "app/core/run_lock.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

namespace fs = std::filesystem;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

constexpr const char* kDeadAddress = "127.0.0.1/3099";  // loopback port where nothing listens

// Two machines in store S01 share the live terminal server, and one LOC_KEY_MAP row is added. The
// head-office connection is declared after its database, so it opens on an existing one.
class Status : public ::testing::Test {
  protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    zendrel_test::SettingsFolder folder{"zendrel-status-", head_office_db, terminal_db.path()};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();

    void SetUp() override {
        for (const char* machine : {"0001", "0002"})
            head_office->execute(
                "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO) VALUES ('S01', :IP, :MCH_NO)",
                {{"IP", zendrel_test::server_address(1)}, {"MCH_NO", std::string(machine)}});
        // This is the row the full run of category 10 below is expected to send (rows_sent 1).
        head_office->execute("INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO) VALUES ('K1', 'P1')");
    }
    // Used to make 0001 unreachable, then to bring it back.
    void move_terminal(const std::string& machine, const std::string& address) {
        head_office->execute("UPDATE MCH_ITEM SET MCH_IP = :IP WHERE MCH_NO = :MCH_NO",
                             {{"IP", address}, {"MCH_NO", machine}});
    }
    // Inserts `entries` rows keyed K0, K1, and so on. Table and key column are pasted into the
    // SQL, while the values are bound. A null `state` binds SQL NULL through an empty Value.
    void queue(const std::string& table, const std::string& machine, const std::string& key_column,
               int entries, const char* state = "UPDATE") {
        for (int i = 0; i < entries; ++i)
            head_office->execute(
                "INSERT INTO " + table + " (MCH_NO, " + key_column +
                    ", STATE) VALUES (:MCH_NO, :KEY, :STATE)",
                {{"MCH_NO", machine},
                 {"KEY", "K" + std::to_string(i)},
                 {"STATE", state ? transfer::Value(std::string(state)) : transfer::Value()}});
    }
    // Sums three of the queue tables in one row, using the single-row system table. Tests use it
    // to show that --status consumed nothing.
    int queued_entries() {
        transfer::ResultSet count = head_office->query(
            "SELECT (SELECT COUNT(*) FROM PRODUCT_TEMP) + (SELECT COUNT(*) FROM MEMBER_TEMP) + "
            "(SELECT COUNT(*) FROM PSALE_TEMP) FROM RDB$DATABASE");
        return static_cast<int>(std::stol(count.text(0)));
    }
    // Standard error goes to a file in the folder and is read back into last_errors after pclose.
    // Output is appended to `out`, which is not cleared first.
    int cli(const std::string& arguments, std::string& out) {
        const fs::path errors = folder.dir / "stderr.txt";
        std::string command = std::string(ZENDREL_CLI) + " --config-dir " + folder.dir.string() + " " +
                              arguments + " 2>" + errors.string();
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        int status = WEXITSTATUS(::pclose(pipe));
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        last_errors = text.str();
        return status;
    }
    // Meaningful only after a call to cli.
    std::string last_errors;  // standard error of the last command
    std::string status(const std::string& arguments = "") {
        std::string out;
        EXPECT_EQ(cli("--status " + arguments, out), 0) << out << last_errors;
        return out;
    }
    // If parsing fails, it records a test failure and returns null JSON, so the caller's .at()
    // calls throw instead of reading garbage.
    nlohmann::json status_json(const std::string& arguments = "") {
        std::string out = status("--json " + arguments);
        try {
            return nlohmann::json::parse(out);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << out;
            return {};
        }
    }
    // The terminal of `json` with that machine number.
    static const nlohmann::json& terminal(const nlohmann::json& json, const std::string& machine) {
        for (const nlohmann::json& terminal : json.at("terminals"))
            if (terminal.at("machine_number") == machine) return terminal;
        // Throws so that a missing terminal stops the test instead of letting it compare against
        // the wrong entry.
        throw std::runtime_error("no terminal " + machine);
    }
    // Returns the first line that starts with the machine number and a space, so "0001 " cannot
    // match "00010". It returns empty when no line matches; rfind with position 0 is a prefix
    // test.
    static std::string line_of(const std::string& table, const std::string& machine) {
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(machine + " ", 0) == 0) return line;
        return {};
    }
    // Runs sent the keyboard (category 10) in `mode`; `expected` is the exit status.
    void run(const std::string& mode, int expected) {
        std::string out;
        EXPECT_EQ(cli("--categories 10 --mode " + mode, out), expected) << out << last_errors;
    }
};

// The full run succeeds for both terminals. 0001 is then moved to the dead port, so the changes
// run fails for it (status 1). The queue entries come after both runs.
TEST_F(Status, ShowsTheLastGoodTurnAFailureAfterItWithItsReasonAndTheBacklogThatWaits) {
    run("full", 0);
    move_terminal("0001", kDeadAddress);
    run("changes", 1);
    queue("PRODUCT_TEMP", "0001", "PROD_ID", 2);
    queue("PRODUCT_TEMP", "0001", "PROD_ID", 1, "DELETE");
    queue("PRODUCT_TEMP", "0001", "PROD_ID", 1, nullptr);  // no state: never taken, so not waiting
    queue("PSALE_TEMP", "0001", "MASTERBILLID", 2);
    queue("MEMBER_TEMP", "0002", "MEMBER_ID", 1);
    int entries_before = queued_entries();

    nlohmann::json json = status_json();
    ASSERT_EQ(json.at("terminals").size(), 2u) << json.dump(2);
    const nlohmann::json& failed = terminal(json, "0001");
    EXPECT_EQ(failed.at("address"), kDeadAddress);
    EXPECT_EQ(failed.at("last_finished").at("mode"), "full");
    EXPECT_EQ(failed.at("last_finished").at("rows_sent"), 1);
    EXPECT_EQ(failed.at("last_failure").at("mode"), "changes");
    const std::string reason = failed.at("last_failure").at("reason");
    // The reason begins with a fixed prefix that names the address, and it also carries the
    // database client library's own message.
    EXPECT_EQ(reason.rfind(std::string("無法連線 ") + kDeadAddress + "：連線被拒絕", 0), 0u) << reason;
    EXPECT_NE(reason.find("Unable to complete network request"), std::string::npos) << reason;
    // The time stamps are compared as strings. The failure must not be older than the last good
    // turn.
    EXPECT_GE(std::string(failed.at("last_failure").at("run_started")),
              std::string(failed.at("last_finished").at("run_started")));
    // Only entries that have a state count. PRODUCT_TEMP has 2 UPDATE plus 1 DELETE, making 3, and
    // the NULL one is left out. waiting is 3 + 2 = 5, and all five queue tables appear even at
    // zero.
    EXPECT_EQ(failed.at("backlog"), nlohmann::json({{"PRODUCT_TEMP", 3},
                                                    {"MEMBER_TEMP", 0},
                                                    {"PSALE_TEMP", 2},
                                                    {"PTSALE_TEMP", 0},
                                                    {"GSALE_TEMP", 0}}));
    EXPECT_EQ(failed.at("waiting"), 5);
    const nlohmann::json& good = terminal(json, "0002");
    // 0002 finished the changes run even though 0001 failed in that same run.
    EXPECT_EQ(good.at("last_finished").at("mode"), "changes");
    EXPECT_TRUE(good.at("last_failure").is_null());
    EXPECT_EQ(good.at("backlog").at("MEMBER_TEMP"), 1);
    EXPECT_EQ(good.at("waiting"), 1);

    const std::string table = status();
    // The table begins with its header line, whose first column is MCH_NO.
    EXPECT_EQ(table.rfind("MCH_NO", 0), 0u) << table;
    EXPECT_NE(table.find("PRODUCT"), std::string::npos) << table;
    const std::string failed_line = line_of(table, "0001");
    EXPECT_NE(failed_line.find(kDeadAddress), std::string::npos) << table;
    EXPECT_NE(failed_line.find(" full "), std::string::npos) << table;
    EXPECT_NE(failed_line.find(reason), std::string::npos) << table;
    // The waiting count stands padded by two spaces on each side.
    EXPECT_NE(failed_line.find("  5  "), std::string::npos) << table;
    const std::string good_line = line_of(table, "0002");
    EXPECT_NE(good_line.find(" changes "), std::string::npos) << table;
    // A terminal with no failure ends its line with '-'.
    EXPECT_EQ(good_line.back(), '-') << table;  // no failure

    // Reads only: the queues are as they were, and no secret is in either form.
    EXPECT_EQ(queued_entries(), entries_before);
    EXPECT_EQ(table.find(zendrel_test::test_password()), std::string::npos);
    EXPECT_EQ(json.dump().find(zendrel_test::test_password()), std::string::npos);

    // Once the terminal is back and finishes a turn, the older failure is no longer shown.
    move_terminal("0001", zendrel_test::server_address(1));
    run("changes", 0);
    // --terminals narrows the status to the named machine.
    nlohmann::json after = status_json("--terminals 0001");
    ASSERT_EQ(after.at("terminals").size(), 1u);
    EXPECT_TRUE(terminal(after, "0001").at("last_failure").is_null());
    EXPECT_EQ(terminal(after, "0001").at("last_finished").at("mode"), "changes");
}

// With no run at all, both terminals show neither turn and 0001 reads "never". 0002's GSALE_TEMP
// backlog still shows.
TEST_F(Status, ATerminalNeverRunShowsNoTurnButItsBacklog) {
    queue("GSALE_TEMP", "0002", "MASTERBILLID", 3);
    nlohmann::json json = status_json();
    for (const char* machine : {"0001", "0002"}) {
        EXPECT_TRUE(terminal(json, machine).at("last_finished").is_null());
        EXPECT_TRUE(terminal(json, machine).at("last_failure").is_null());
    }
    EXPECT_EQ(terminal(json, "0002").at("backlog").at("GSALE_TEMP"), 3);
    EXPECT_NE(line_of(status(), "0001").find("never"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.dir / core::kRunHistoryFile));  // asking creates no history
    EXPECT_TRUE(json.at("history_problem").is_null());  // no history yet is no problem: never fed
}

// A history that cannot be read must not pass for "never fed": the JSON names the problem and the table says it
// above its lines, while the backlog is still shown.
struct UnreadableHistory {
    const char* name;
    // Damages the history file after a real run has created it.
    void (*spoil)(const fs::path& history);
};

class StatusWithoutHistory : public Status, public ::testing::WithParamInterface<UnreadableHistory> {};

// The full run gave 0001 a finished turn. With the history spoiled it reads as null, yet the
// queued backlog of 0002 is still counted.
TEST_P(StatusWithoutHistory, SaysSoInTheJsonAndAboveTheTable) {
    run("full", 0);
    GetParam().spoil(folder.dir / core::kRunHistoryFile);
    queue("PRODUCT_TEMP", "0002", "PROD_ID", 2);

    nlohmann::json json = status_json();
    ASSERT_TRUE(json.at("history_problem").is_string()) << json.dump();
    EXPECT_NE(json.at("history_problem").get<std::string>().find(core::kRunHistoryFile), std::string::npos)
        << json.dump();
    EXPECT_TRUE(terminal(json, "0001").at("last_finished").is_null());
    EXPECT_EQ(terminal(json, "0002").at("backlog").at("PRODUCT_TEMP"), 2);

    std::string table = status();
    // The warning line comes first and names the history file.
    EXPECT_EQ(table.rfind("RUN HISTORY UNREADABLE", 0), 0u) << table;
    EXPECT_NE(table.substr(0, table.find('\n')).find(core::kRunHistoryFile), std::string::npos) << table;
    EXPECT_FALSE(line_of(table, "0002").empty()) << table;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StatusWithoutHistory,
    ::testing::Values(UnreadableHistory{"Corrupt",
                                        [](const fs::path& history) {
                                            // Removing the write-ahead sidecar files leaves
                                            // nothing that could supply the history. The file
                                            // itself is then overwritten with 8192 'x' bytes.
                                            fs::remove(history.string() + "-wal");
                                            fs::remove(history.string() + "-shm");
                                            std::ofstream(history, std::ios::trunc)
                                                << std::string(8192, 'x');
                                        }},
                      UnreadableHistory{"AFolderInItsPlace",
                                        [](const fs::path& history) {
                                            // A directory at the history's path replaces the file.
                                            fs::remove(history);
                                            fs::create_directory(history);
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock is held in this process. --status answers through it, while a sending run is refused
// with status 3.
TEST_F(Status, AnswersWhileARunHoldsTheLock) {
    core::RunLock lock(folder.dir, "status test");
    std::string out;
    EXPECT_EQ(cli("--status --terminals 0002", out), 0) << out << last_errors;
    EXPECT_FALSE(line_of(out, "0002").empty()) << out;
    EXPECT_TRUE(line_of(out, "0001").empty()) << out;
    std::string refused;
    EXPECT_EQ(cli("--categories 10", refused), 3);  // while a run would be refused
}

// --json is accepted only together with --status.
TEST_F(Status, JsonWithoutStatusIsAUsageError) {
    std::string out;
    EXPECT_EQ(cli("--json", out), 2);
}

}  // namespace
