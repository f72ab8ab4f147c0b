// The run history in the state folder: one row per terminal per run, the latest finished turn and a later
// failure per terminal, retention by days, owner-only, and two runs writing at the same moment.
#include "app/core/run_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/run_reports.h"
#include "app/core/sqlite_database.h"

namespace {

namespace fs = std::filesystem;
using Status = transfer::TerminalRecord::Status;
using std::chrono::hours;

// Fixture that gives each test its own empty folder in the system temp directory, named after the
// test so no two tests share a history file; SetUp clears the folder before the test and TearDown
// deletes it afterwards.
class RunHistory : public ::testing::Test {
  protected:
    // The folder name ends in the current test's name, and gtest builds a new fixture for each
    // test, so every test gets its own path.
    const fs::path dir =
        fs::temp_directory_path() /
        ("zendrel-history-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));

    void SetUp() override {
        // Removing first clears anything a crashed earlier run left behind, so each test starts
        // with no history file.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A run that ended `days_ago` days ago, one terminal per (machine number, status, reason).
    static transfer::RunRecord run(double days_ago, transfer::TransferMode mode,
                                   std::vector<std::tuple<std::string, Status, std::string>> terminals) {
        transfer::RunRecord record;
        // Worked: days_ago 2 gives ended = now minus 48 hours, and 0.5 would give 12 hours;
        // multiplying hours by a double gives a floating duration, so duration_cast is needed to
        // subtract it from a clock time.
        auto ended = std::chrono::system_clock::now() -
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(hours(24) * days_ago);
        // Starting 30 seconds before the end keeps started earlier than ended, which the
        // finished-turn test checks on the stored text.
        record.started_at = ended - std::chrono::seconds(30);
        record.ended_at = ended;
        record.mode = mode;
        int index = 0;
        for (auto& [machine, status, reason] : terminals) {
            transfer::TerminalRecord terminal;
            // Terminals are numbered from 0 in the order they are given.
            terminal.index = index++;
            terminal.machine_number = machine;
            terminal.address = "127.0.0.1/30" + machine.substr(2);
            terminal.status = status;
            terminal.reason = reason;
            terminal.seconds = 1.5;
            // Only finished terminals get categories; the read test expects totals of 15, 1 and 2,
            // which are the sums of the triples (10+5, 1+0, 2+0), and it also looks for category
            // 3's reason in the stored JSON.
            if (status == Status::Finished) terminal.categories = {{0, {10, 1, 2}, ""}, {3, {}, "no access code"}, {10, {5, 0, 0}, ""}};
            record.terminals.push_back(terminal);
        }
        return record;
    }

    // Counts every row in turns through a new read-only connection, so it shows what writers have
    // committed without changing the file.
    std::int64_t rows() const {
        core::sqlite::Database history(dir / core::kRunHistoryFile, core::sqlite::Database::Access::ReadOnly);
        core::sqlite::Statement count = history.prepare("SELECT COUNT(*) FROM turns");
        // COUNT(*) always returns one row, so the result of step is not checked.
        count.step();
        return count.integer(0);
    }
};

// Reading a folder that has no history gives an empty map, and reading must not create the file.
TEST_F(RunHistory, NoFileIsAnEmptyHistory) {
    EXPECT_TRUE(core::read_terminal_history(dir).empty());
    EXPECT_FALSE(fs::exists(dir / core::kRunHistoryFile));
}

TEST_F(RunHistory, KeepsEachTerminalsLastFinishedTurnAndAFailureOnlyWhenItCameLater) {
    using transfer::TransferMode;
    // Three runs, 3, 2 and 1 days old, with 3, 3 and 1 terminals: 7 rows in all, because every
    // terminal of every run is stored whatever its status.
    core::append_to_history(dir,
                           run(3, TransferMode::Full,
                               {{"0001", Status::Finished, ""},
                                {"0002", Status::Finished, ""},
                                {"0003", Status::Failed, "old failure"}}),
                           90);
    core::append_to_history(dir,
                           run(2, TransferMode::Changes,
                               {{"0001", Status::Failed, "connection refused"},
                                {"0002", Status::Interrupted, ""},
                                {"0003", Status::Finished, ""}}),
                           90);
    // This skipped turn is the newest for 0001, yet the checks below still find that terminal's
    // earlier finished turn and failure.
    core::append_to_history(dir, run(1, TransferMode::Changes, {{"0001", Status::Skipped, ""}}), 90);
    EXPECT_EQ(rows(), 7);

    auto history = core::read_terminal_history(dir);
    struct Expected {
        const char* machine;
        const char* finished_mode;  // nullptr: no finished turn
        const char* failure;        // nullptr: no later failure
    };
    // Traced: 0001 finished in the full run and then failed, so both are kept; 0002 finished and
    // was then interrupted, and an interruption is not reported as a failure; 0003 failed and then
    // finished, so that failure came before the finish and is dropped.
    for (Expected expected : {Expected{"0001", "full", "connection refused"},
                              Expected{"0002", "full", nullptr}, Expected{"0003", "changes", nullptr}}) {
        SCOPED_TRACE(expected.machine);
        // at throws when a machine is missing, so a missing terminal fails the test instead of
        // reading nothing.
        const core::TerminalHistory& terminal = history.at(expected.machine);
        ASSERT_TRUE(terminal.last_finished.has_value());
        EXPECT_EQ(terminal.last_finished->mode, expected.finished_mode);
        EXPECT_EQ(terminal.last_finished->status, "finished");
        if (expected.failure) {
            ASSERT_TRUE(terminal.last_failure.has_value());
            EXPECT_EQ(terminal.last_failure->reason, expected.failure);
            // Each failure that is expected here comes from the changes run.
            EXPECT_EQ(terminal.last_failure->mode, "changes");
        } else {
            EXPECT_FALSE(terminal.last_failure.has_value());
        }
    }
    // 0001's last finished turn is from the 3-day-old full run, whose fields the run helper set.
    const core::HistoryTurn& turn = *history.at("0001").last_finished;
    EXPECT_EQ(turn.address, "127.0.0.1/3001");
    EXPECT_EQ(turn.sent, 15);
    EXPECT_EQ(turn.refused, 1);
    EXPECT_EQ(turn.skipped, 2);
    EXPECT_DOUBLE_EQ(turn.seconds, 1.5);
    // Only non-emptiness is checked, so the test does not depend on the build's version string.
    EXPECT_FALSE(turn.tool_version.empty());
    // Categories are stored as JSON text; searching for substrings keeps the check independent of
    // key order and spacing.
    EXPECT_NE(turn.categories.find("\"category\":10"), std::string::npos) << turn.categories;
    EXPECT_NE(turn.categories.find("\"reason\":\"no access code\""), std::string::npos) << turn.categories;
    // Local time with its zone offset, e.g. 2026-12-17T14:03:07+08:00.
    EXPECT_EQ(turn.run_started.size(), 25u) << turn.run_started;
    // Index 10 is the separator between the date and the time.
    EXPECT_EQ(turn.run_ended[10], 'T');
    // Index 19 follows the seconds and holds the sign of the zone offset.
    EXPECT_TRUE(turn.run_ended[19] == '+' || turn.run_ended[19] == '-') << turn.run_ended;
    // Both timestamps share this fixed layout and offset, so comparing them as text orders them
    // like times; started is 30 seconds earlier.
    EXPECT_LT(turn.run_started, turn.run_ended);
}

// Each write drops the runs that ended more than the given number of days before now.
TEST_F(RunHistory, DropsRunsOlderThanTheDaysItKeepsOnEachWrite) {
    struct Case {
        int keep_days;
        std::int64_t rows_left;  // of runs 100, 50, 10 and 0 days old
    };
    // Worked: with 90 days the 100-day run goes and 3 rows remain; with 30 the 100- and 50-day
    // runs go, leaving 2; with 5 only the new run remains; with 365 all 4 remain.
    for (Case c : {Case{90, 3}, Case{30, 2}, Case{5, 1}, Case{365, 4}}) {
        SCOPED_TRACE(c.keep_days);
        // Every case starts from a new file because the loop reuses the fixture's folder.
        fs::remove(dir / core::kRunHistoryFile);
        for (double days : {100.0, 50.0, 10.0})
            core::append_to_history(
                dir, run(days, transfer::TransferMode::Full, {{"0001", Status::Finished, ""}}), 1000);
        EXPECT_EQ(rows(), 3);
        core::append_to_history(dir, run(0, transfer::TransferMode::Full, {{"0001", Status::Finished, ""}}),
                               c.keep_days);
        EXPECT_EQ(rows(), c.rows_left);
    }
}

TEST_F(RunHistory, IsReadableByItsOwnerOnly) {
    core::append_to_history(dir, run(0, transfer::TransferMode::Full, {{"0001", Status::Failed, "why"}}), 90);
    struct stat status {};
    // stat must succeed, since the write above created the file.
    ASSERT_EQ(::stat((dir / core::kRunHistoryFile).c_str(), &status), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for the group
    // or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A monitor or an operator's sqlite3 that keeps a read transaction open must not make a run wait for its
// history write (nor fail it): the reader keeps seeing what it began with, the write goes in beside it.
TEST_F(RunHistory, AReaderHoldingAReadTransactionNeverHoldsUpAWrite) {
    core::append_to_history(dir, run(1, transfer::TransferMode::Full, {{"0001", Status::Finished, ""}}), 90);
    // A second connection, read-only and separate from any writer, opened once the first write has
    // created the file.
    core::sqlite::Database reader(dir / core::kRunHistoryFile, core::sqlite::Database::Access::ReadOnly);
    // BEGIN defers the snapshot to the first read, which the count below performs; from then on
    // this connection keeps seeing one row.
    reader.execute("BEGIN");
    core::sqlite::Statement count = reader.prepare("SELECT COUNT(*) FROM turns");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 1);

    // The write has to go in while that snapshot is still held, without waiting for the reader's
    // COMMIT and without throwing.
    EXPECT_NO_THROW(core::append_to_history(
        dir, run(0, transfer::TransferMode::Changes, {{"0001", Status::Finished, ""}}), 90));
    EXPECT_NO_THROW(core::read_terminal_history(dir));  // another reader meanwhile

    // Still 1 inside the open transaction: the reader does not see the run written after its
    // snapshot.
    core::sqlite::Statement again = reader.prepare("SELECT COUNT(*) FROM turns");
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.integer(0), 1);
    reader.execute("COMMIT");
    // After COMMIT a new connection sees both rows.
    EXPECT_EQ(rows(), 2);
}

TEST_F(RunHistory, TwoRunsWritingAtOnceBothKeepEveryRow) {
    // 40 appends per thread make it likely that the two threads' writes overlap.
    constexpr int kRuns = 40;
    auto writer = [&](const std::string& machine) {
        for (int i = 0; i < kRuns; ++i)
            core::append_to_history(
                dir, run(0, transfer::TransferMode::Changes, {{machine, Status::Finished, ""}}), 90);
    };
    // An exception cannot leave a std::thread, so the worker stores it here and the main thread
    // checks it after join.
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            writer("0002");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The main thread writes for 0001 while the other thread writes for 0002.
    EXPECT_NO_THROW(writer("0001"));
    other.join();
    EXPECT_FALSE(failure) << "the second writer failed";
    // Each of the 80 single-terminal appends adds exactly one row, so any lost write lowers this
    // count.
    EXPECT_EQ(rows(), 2 * kRuns);
}

// A history an older version wrote names nobody for its runs, and takes the user of the next run it is given.
TEST_F(RunHistory, AHistoryFromBeforeRunsNamedTheirUserTakesTheNextRunsUser) {
    {
        // Builds a runs table by hand in the older layout, which has no user column, with one row;
        // the closing brace closes this connection before the code under test opens the file.
        core::sqlite::Database old(dir / core::kRunHistoryFile, core::sqlite::Database::Access::ReadWriteCreate);
        old.execute(
            "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT NOT NULL, purpose TEXT NOT "
            "NULL, mode TEXT NOT NULL, program TEXT NOT NULL, exit_status INTEGER NOT NULL, finished INTEGER NOT NULL, "
            "failed INTEGER NOT NULL, skipped INTEGER NOT NULL, report TEXT NOT NULL, activity TEXT NOT NULL);"
            "INSERT INTO runs (started, ended, purpose, mode, program, exit_status, finished, failed, skipped, report,"
            " activity) VALUES ('2026-12-01T10:00:00+08:00', '2026-12-01T10:01:00+08:00', 'transfer', 'changes', "
            "'zendrel-cli', 0, 1, 0, 0, '{}', '[]')");
    }
    // read_runs reads the table in its older layout and finds the one run.
    ASSERT_EQ(core::read_runs(dir, 10).size(), 1u);
    // The older row has no user, and it reads as an empty string.
    EXPECT_EQ(core::read_runs(dir, 10)[0].user, "");
    transfer::RunFacts facts;
    facts.program = "zendrel-cli --serve";
    facts.user = "anna";
    // The first run appended with a user in its RunFacts; the checks below show that both the new
    // row and the older row can be read afterwards.
    core::append_run(dir, facts, run(0, transfer::TransferMode::Full, {{"0001", Status::Finished, ""}}), {}, 30);
    std::vector<core::HistoryRun> runs = core::read_runs(dir, 10);
    ASSERT_EQ(runs.size(), 2u);
    // read_runs lists the newest run first, so index 0 is the run just appended and index 1 is the
    // older run, which still has no user.
    EXPECT_EQ(runs[0].user, "anna");
    EXPECT_EQ(runs[1].user, "");
    // read_runs_after lists runs in the opposite order, so the run just appended comes last.
    EXPECT_EQ(core::read_runs_after(dir, 0).back().user, "anna");
}

}  // namespace
