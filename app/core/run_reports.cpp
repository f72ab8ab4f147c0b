/*
 * Keeps every finished run in the SQLite history and reads it back for the console. append_run
 * does its counting, trimming of activity and report building before touching the database. It
 * then writes in one immediate transaction: one runs row, a verifications row for each finished
 * terminal of a verify run, then pruning of old rows. The readers return nothing when
 * open_history_for_reading gives no database. A history of an older version lacks the user column,
 * so readers select '' in its place until append_run next adds the column.
 */
#include "app/core/run_reports.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "app/core/sqlite_database.h"
#include "transfer/run/run_findings.h"
#include "transfer/shared/clock.h"

namespace core {
namespace {

// Beside the turns: each run once with its report, and each verified terminal's result, so that the console
// shows runs of every purpose and a terminal's last verification without opening reports.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL,"
    " ended TEXT NOT NULL,"
    " purpose TEXT NOT NULL,"
    " mode TEXT NOT NULL,"
    " program TEXT NOT NULL,"
    " exit_status INTEGER NOT NULL,"
    " finished INTEGER NOT NULL,"
    " failed INTEGER NOT NULL,"
    " skipped INTEGER NOT NULL,"
    " report TEXT NOT NULL,"
    " activity TEXT NOT NULL,"
    " user TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS runs_by_end ON runs (julianday(ended));"
    "CREATE TABLE IF NOT EXISTS verifications ("
    " id INTEGER PRIMARY KEY,"
    " run_id INTEGER NOT NULL,"
    " ended TEXT NOT NULL,"
    " machine_number TEXT NOT NULL,"
    " in_sync INTEGER NOT NULL,"
    " differences TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS verifications_by_terminal ON verifications (machine_number, id);"
    "CREATE INDEX IF NOT EXISTS verifications_by_end ON verifications (julianday(ended));";

// Only the newest lines are stored: with 2,500 lines, first is 500 and indices 500 to 2499 are
// kept.
constexpr std::size_t kActivityKept = 2000;

std::string json_text(const nlohmann::json& json) {
    // The replace handler turns invalid UTF-8 in a line into U+FFFD instead of making dump throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The order here fixes the indexes run_of reads: id is 0 and skipped is 9; run_columns adds the
// user at 10, and read_run appends the report at 11.
constexpr const char* kRunColumns = "id, started, ended, purpose, mode, program, exit_status, finished, failed, skipped";

bool has_user_column(sqlite::Database& history) {
    sqlite::Statement column = history.prepare("SELECT 1 FROM pragma_table_info('runs') WHERE name = 'user'");
    return column.step();
}

// The run columns and who started the run: a history of an older version has no such column until it is next
// written, and names nobody.
std::string run_columns(sqlite::Database& history) {
    return std::string(kRunColumns) + (has_user_column(history) ? ", user" : ", ''");
}

// with_report is only valid for a query that selected report as the twelfth column.
HistoryRun run_of(const sqlite::Statement& row, bool with_report) {
    HistoryRun run;
    run.id = row.integer(0);
    run.started = row.text(1);
    run.ended = row.text(2);
    run.purpose = row.text(3);
    run.mode = row.text(4);
    run.program = row.text(5);
    run.exit_status = static_cast<int>(row.integer(6));
    run.finished = static_cast<int>(row.integer(7));
    run.failed = static_cast<int>(row.integer(8));
    run.skipped = static_cast<int>(row.integer(9));
    run.user = row.text(10);
    if (with_report) run.report = row.text(11);
    return run;
}

}  // namespace

// The checks go in order of weight. An interrupted run reports 128 plus the stop reason whatever
// else happened, so a reason of 15 gives 143. A failure outranks differences, and differences
// outrank gaps.
int exit_status_of(const transfer::Transfer& transfer, const transfer::StopRequest& stop) {
    if (transfer.interrupted()) return 128 + stop.reason();
    if (transfer.head_office_lost() || transfer.failed_terminals() > 0) return 1;
    if (transfer::found_differences(transfer.record())) return 4;
    return transfer::found_gaps(transfer.record()) ? 5 : 0;
}

void append_run(const std::filesystem::path& state_dir, const transfer::RunFacts& facts,
                const transfer::RunRecord& record, const std::vector<std::string>& activity, int keep_days) {
    const std::string ended = transfer::iso8601_text(record.ended_at);
    // Every status other than Finished or Failed counts as skipped.
    int finished = 0, failed = 0, skipped = 0;
    for (const transfer::TerminalRecord& terminal : record.terminals) {
        if (terminal.status == transfer::TerminalRecord::Status::Finished)
            ++finished;
        else if (terminal.status == transfer::TerminalRecord::Status::Failed)
            ++failed;
        else
            ++skipped;
    }
    nlohmann::json lines = nlohmann::json::array();
    std::size_t first = activity.size() > kActivityKept ? activity.size() - kActivityKept : 0;
    for (std::size_t i = first; i < activity.size(); ++i) lines.push_back(activity[i]);
    nlohmann::ordered_json report = transfer::run_report(facts, record);

    writing_history(state_dir, [&] {
        std::unique_ptr<sqlite::Database> opened = open_history_for_writing(state_dir, kSchema);
        sqlite::Database& history = *opened;
        // IMMEDIATE takes the write lock at the start, so the column check, inserts and deletes
        // either all take effect or none do.
        history.execute("BEGIN IMMEDIATE");
        try {
            // Added inside the transaction so that the INSERT below, which names user, works on an
            // older history.
            if (!has_user_column(history)) history.execute("ALTER TABLE runs ADD COLUMN user TEXT NOT NULL DEFAULT ''");
            history
                .prepare(
                    "INSERT INTO runs (started, ended, purpose, mode, program, exit_status, finished, failed,"
                    " skipped, report, activity, user) VALUES (:STARTED, :ENDED, :PURPOSE, :MODE, :PROGRAM, "
                    ":STATUS,"
                    " :FINISHED, :FAILED, :SKIPPED, :REPORT, :ACTIVITY, :USER)")
                .bind(":STARTED", transfer::iso8601_text(record.started_at))
                .bind(":ENDED", ended)
                .bind(":PURPOSE", std::string(transfer::purpose_name(record.purpose)))
                .bind(":MODE", std::string(transfer::mode_name(record.mode)))
                .bind(":PROGRAM", facts.program)
                .bind(":STATUS", std::int64_t{facts.exit_status})
                .bind(":FINISHED", std::int64_t{finished})
                .bind(":FAILED", std::int64_t{failed})
                .bind(":SKIPPED", std::int64_t{skipped})
                .bind(":REPORT", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                .bind(":ACTIVITY", json_text(lines))
                .bind(":USER", facts.user)
                .run();
            // last_insert_rowid is the id of the runs row just inserted on this connection, which
            // ties each verification to its run.
            sqlite::Statement last = history.prepare("SELECT last_insert_rowid()");
            last.step();
            const std::int64_t run_id = last.integer(0);
            if (record.purpose == transfer::RunPurpose::Verify) {
                sqlite::Statement insert = history.prepare(
                    "INSERT INTO verifications (run_id, ended, machine_number, in_sync, differences)"
                    " VALUES (:RUN, :ENDED, :MACHINE, :IN_SYNC, :DIFFERENCES)");
                // The report's own entry of each terminal carries its differences in the one form the pages
                // read.
                for (std::size_t i = 0; i < record.terminals.size(); ++i) {
                    const transfer::TerminalRecord& terminal = record.terminals[i];
                    // Failed or skipped terminals get no row, so their latest verification stays
                    // the previous one.
                    if (terminal.status != transfer::TerminalRecord::Status::Finished) continue;
                    // A terminal is in sync only when every compared table is; with no tables it
                    // counts as in sync.
                    bool in_sync = true;
                    for (const transfer::TableDifferences& table : terminal.differences)
                        in_sync = in_sync && table.in_sync();
                    // This relies on the report listing terminals in the same order as
                    // record.terminals; a missing "differences" key gives an empty array.
                    nlohmann::ordered_json differences =
                        report["terminals"][i].value("differences", nlohmann::ordered_json::array());
                    insert.bind(":RUN", run_id)
                        .bind(":ENDED", ended)
                        .bind(":MACHINE", terminal.machine_number)
                        .bind(":IN_SYNC", std::int64_t{in_sync ? 1 : 0})
                        .bind(":DIFFERENCES",
                              differences.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                        .run();
                }
            }
            // Both tables are pruned by their own ended, compared through julianday so that times
            // with zone offsets compare as instants; keep_days of 90 binds "-90 days". The
            // julianday(ended) indexes serve these deletes.
            for (const char* table : {"runs", "verifications"})
                history
                    .prepare(std::string("DELETE FROM ") + table +
                             " WHERE julianday(ended) < julianday('now', :AGE)")
                    .bind(":AGE", "-" + std::to_string(keep_days) + " days")
                    .run();
            history.execute("COMMIT");
        } catch (...) {
            // Any failure undoes the whole run's rows, and the rethrow passes the error on to the
            // caller.
            history.execute("ROLLBACK");
            throw;
        }
    });
}

std::vector<HistoryRun> read_runs(const std::filesystem::path& state_dir, int limit) {
    std::vector<HistoryRun> runs;
    auto history = open_history_for_reading(state_dir, "runs");
    if (!history) return runs;
    sqlite::Statement rows =
        history->prepare("SELECT " + run_columns(*history) + " FROM runs ORDER BY id DESC LIMIT :LIMIT");
    rows.bind(":LIMIT", std::int64_t{limit});
    while (rows.step()) runs.push_back(run_of(rows, false));
    return runs;
}

std::vector<HistoryRun> read_runs_after(const std::filesystem::path& state_dir, std::int64_t after_id) {
    std::vector<HistoryRun> runs;
    auto history = open_history_for_reading(state_dir, "runs");
    if (!history) return runs;
    sqlite::Statement rows =
        history->prepare("SELECT " + run_columns(*history) + " FROM runs WHERE id > :AFTER ORDER BY id");
    rows.bind(":AFTER", after_id);
    while (rows.step()) runs.push_back(run_of(rows, false));
    return runs;
}

std::optional<HistoryRun> read_run(const std::filesystem::path& state_dir, std::int64_t id) {
    auto history = open_history_for_reading(state_dir, "runs");
    if (!history) return std::nullopt;
    sqlite::Statement row =
        history->prepare("SELECT " + run_columns(*history) + ", report FROM runs WHERE id = :ID");
    row.bind(":ID", id);
    // No row under id gives nullopt rather than an empty run.
    if (!row.step()) return std::nullopt;
    return run_of(row, true);
}

std::vector<std::string> read_activity_of(const std::filesystem::path& state_dir, const std::string& address,
                                          int runs) {
    std::vector<std::string> lines;
    auto history = open_history_for_reading(state_dir, "runs");
    // An empty address is refused because instr would match every run and every line would begin
    // with it.
    if (!history || address.empty()) return lines;
    // instr only preselects runs whose stored activity text holds the address anywhere. The inner
    // query takes the newest `runs` of them, and the outer ORDER BY puts them back oldest first,
    // so the lines come out in time order.
    sqlite::Statement rows = history->prepare(
        "SELECT activity FROM (SELECT id, activity FROM runs WHERE instr(activity, :ADDRESS) > 0"
        " ORDER BY id DESC LIMIT :RUNS) ORDER BY id");
    rows.bind(":ADDRESS", address).bind(":RUNS", std::int64_t{runs});
    while (rows.step()) {
        // Parsing without exceptions turns bad JSON into a non-array value, so that run is skipped
        // instead of failing the whole read.
        nlohmann::json activity = nlohmann::json::parse(rows.text(0), nullptr, false);
        if (!activity.is_array()) continue;
        for (const auto& line : activity)
            if (line.is_string() && line.get<std::string>().rfind(address, 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::map<std::string, HistoryVerification> read_latest_verifications(const std::filesystem::path& state_dir) {
    std::map<std::string, HistoryVerification> latest;
    auto history = open_history_for_reading(state_dir, "verifications");
    if (!history) return latest;
    // MAX(id) per machine_number picks each terminal's most recently inserted verification; the
    // map holds one entry per machine number.
    sqlite::Statement rows = history->prepare(
        "SELECT machine_number, ended, in_sync, differences FROM verifications"
        " WHERE id IN (SELECT MAX(id) FROM verifications GROUP BY machine_number)");
    while (rows.step()) latest[rows.text(0)] = {rows.text(1), rows.integer(2) != 0, rows.text(3)};
    return latest;
}

}  // namespace core
