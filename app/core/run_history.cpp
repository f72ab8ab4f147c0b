/*
 * Keeps the run history in an SQLite file in the state folder, one row per terminal per run, and
 * reads it back. append_to_history opens the file for writing, creating it and its table when
 * missing. In one transaction it inserts each terminal of a run record with its row totals and its
 * categories as JSON, then prunes old rows. writing_history wraps that write, adding an ownership
 * remedy to permission errors. The readers open the file read-only, give empty results while it or
 * its table does not exist, and map rows to HistoryTurn through kColumns.
 */
#include "app/core/run_history.h"

#include <nlohmann/json.hpp>

#include "app/core/file_access.h"
#include "app/core/sqlite_database.h"
#include "transfer/shared/clock.h"
#include "transfer/run/run_report.h"

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

namespace core {
namespace {

// Turns are looked up per machine number and status (the status of every terminal), and pruned by the moment
// their run ended, taken as a point in time whatever zone offset wrote it.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS turns ("
    " id INTEGER PRIMARY KEY,"
    " run_started TEXT NOT NULL,"
    " run_ended TEXT NOT NULL,"
    " mode TEXT NOT NULL,"
    " machine_number TEXT NOT NULL,"
    " address TEXT NOT NULL,"
    " status TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " rows_sent INTEGER NOT NULL,"
    " rows_refused INTEGER NOT NULL,"
    " rows_skipped INTEGER NOT NULL,"
    " seconds REAL NOT NULL,"
    " categories TEXT NOT NULL,"
    " tool_version TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS turns_by_terminal ON turns (status, machine_number, id);"
    "CREATE INDEX IF NOT EXISTS turns_by_end ON turns (julianday(run_ended));";

// turn_of reads these columns by position, so a column added here must be read there at the same
// index.
constexpr const char* kColumns =
    "id, run_started, run_ended, mode, machine_number, address, status, reason, rows_sent, rows_refused, "
    "rows_skipped, seconds, categories, tool_version";

// In the run report's shape, so that one reader serves both.
std::string categories_json(const transfer::TerminalRecord& terminal) {
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (const transfer::CategoryRecord& done : terminal.categories) categories.push_back(transfer::category_json(done));
    // Compact output with no indent; invalid UTF-8 in a text is replaced instead of raising, so
    // one bad name does not stop a history write.
    return categories.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HistoryTurn turn_of(const sqlite::Statement& row) {
    HistoryTurn turn;
    turn.id = row.integer(0);
    turn.run_started = row.text(1);
    turn.run_ended = row.text(2);
    turn.mode = row.text(3);
    turn.machine_number = row.text(4);
    turn.address = row.text(5);
    turn.status = row.text(6);
    turn.reason = row.text(7);
    // Counts are stored as 64-bit integers and narrowed to int here.
    turn.sent = static_cast<int>(row.integer(8));
    turn.refused = static_cast<int>(row.integer(9));
    turn.skipped = static_cast<int>(row.integer(10));
    turn.seconds = row.real(11);
    turn.categories = row.text(12);
    turn.tool_version = row.text(13);
    return turn;
}

// The latest turn with `status` of every machine number.
std::map<std::string, HistoryTurn> latest_with_status(sqlite::Database& history, const std::string& status) {
    // The inner query finds the largest id per machine number among rows with that status; the
    // outer one fetches those whole rows. Ids grow with appending, so the largest id is the latest
    // turn. Example: machine A with finished rows 3 and 9 yields row 9.
    sqlite::Statement latest = history.prepare(
        std::string("SELECT ") + kColumns +
        " FROM turns WHERE id IN (SELECT MAX(id) FROM turns WHERE status = :STATUS GROUP BY machine_number)");
    latest.bind(":STATUS", status);
    std::map<std::string, HistoryTurn> turns;
    while (latest.step()) {
        HistoryTurn turn = turn_of(latest);
        // The GROUP BY gives at most one row per machine number, so no entry is overwritten.
        turns[turn.machine_number] = std::move(turn);
    }
    return turns;
}

}  // namespace

namespace {

void append_turns(const std::filesystem::path& state_dir, const transfer::RunRecord& record, int keep_days) {
    std::unique_ptr<sqlite::Database> opened = open_history_for_writing(state_dir, kSchema);
    sqlite::Database& history = *opened;
    const std::string started = transfer::iso8601_text(record.started_at);
    const std::string ended = transfer::iso8601_text(record.ended_at);
    const std::string mode = transfer::mode_name(record.mode);
    // One transaction: a run's rows appear together, and the pruning with them.
    history.execute("BEGIN IMMEDIATE");
    try {
        // Prepared once and bound again for each terminal of the record.
        sqlite::Statement insert = history.prepare(
            "INSERT INTO turns (run_started, run_ended, mode, machine_number, address, status, reason, "
            "rows_sent,"
            " rows_refused, rows_skipped, seconds, categories, tool_version) VALUES (:STARTED, :ENDED, :MODE,"
            " :MACHINE, :ADDRESS, :STATUS, :REASON, :SENT, :REFUSED, :SKIPPED, :SECONDS, :CATEGORIES, "
            ":VERSION)");
        for (const transfer::TerminalRecord& terminal : record.terminals) {
            // A terminal's sent, refused and skipped counts are summed over all its categories.
            transfer::RowTally totals;
            for (const transfer::CategoryRecord& done : terminal.categories) {
                totals.sent += done.rows.sent;
                totals.refused += done.rows.refused;
                totals.skipped += done.rows.skipped;
            }
            insert.bind(":STARTED", started)
                .bind(":ENDED", ended)
                .bind(":MODE", mode)
                .bind(":MACHINE", terminal.machine_number)
                .bind(":ADDRESS", terminal.address)
                .bind(":STATUS", std::string(transfer::status_name(terminal.status)))
                .bind(":REASON", terminal.reason)
                .bind(":SENT", std::int64_t{totals.sent})
                .bind(":REFUSED", std::int64_t{totals.refused})
                .bind(":SKIPPED", std::int64_t{totals.skipped})
                .bind(":SECONDS", terminal.seconds)
                .bind(":CATEGORIES", categories_json(terminal))
                .bind(":VERSION", std::string(ZENDREL_VERSION))
                .run();
        }
        // Example: keep_days 30 binds "-30 days", so rows whose run ended more than 30 days before
        // now are deleted. julianday turns each stored time with its zone offset into a moment,
        // the same expression the turns_by_end index holds.
        history.prepare("DELETE FROM turns WHERE julianday(run_ended) < julianday('now', :AGE)")
            .bind(":AGE", "-" + std::to_string(keep_days) + " days")
            .run();
        history.execute("COMMIT");
    } catch (...) {
        history.execute("ROLLBACK");
        throw;
    }
}

}  // namespace

std::unique_ptr<sqlite::Database> open_history_for_writing(const std::filesystem::path& state_dir, const char* schema) {
    auto history = std::make_unique<sqlite::Database>(state_dir / kRunHistoryFile,
                                                      sqlite::Database::Access::ReadWriteCreate);
    // Write-ahead logging: a reader holding a read transaction (a monitor, sqlite3, --status) never blocks a
    // write, nor a write the reader. The mode stays with the file; a file still taken by a reader of the old
    // kind keeps its mode until the next write.
    try {
        history->execute("PRAGMA journal_mode=WAL");
    } catch (const sqlite::Error&) {
    }
    // kSchema's statements use IF NOT EXISTS, so running them on every open leaves an existing
    // history as it is.
    history->execute(schema);
    return history;
}

std::unique_ptr<sqlite::Database> open_history_for_reading(const std::filesystem::path& state_dir, const char* table) {
    std::filesystem::path path = state_dir / kRunHistoryFile;
    // No file yet: nullptr, and nothing is created, since readers only read.
    if (!std::filesystem::exists(path)) return nullptr;
    auto history = std::make_unique<sqlite::Database>(path, sqlite::Database::Access::ReadOnly);
    sqlite::Statement found = history->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :NAME");
    found.bind(":NAME", std::string(table));
    // A file that exists without the table also counts as no history.
    if (!found.step()) return nullptr;
    return history;
}

void writing_history(const std::filesystem::path& state_dir, const std::function<void()>& write) {
    try {
        write();
    } catch (const sqlite::Error& error) {
        // SQLite says only "readonly database" or "unable to open": the file's owner is the usual reason.
        const std::string message = error.what();
        // Only the message text is inspected to tell a refused write from other errors.
        const bool refused = message.find("readonly") != std::string::npos ||
                             message.find("unable to open") != std::string::npos ||
                             message.find("Permission denied") != std::string::npos;
        const std::filesystem::path file = state_dir / kRunHistoryFile;
        // The database and its journal, write-ahead-log and shared-memory side files are all
        // named, since any one of them owned by another user can block the write.
        std::string fix =
            refused ? ownership_fix(state_dir, {file, file.string() + "-journal", file.string() + "-wal",
                                                file.string() + "-shm"})
                    : std::string();
        // When no remedy can be named, the original error is rethrown unchanged.
        if (fix.empty()) throw;
        throw sqlite::Error(error.what() + ("; " + fix));
    }
}

void append_to_history(const std::filesystem::path& state_dir, const transfer::RunRecord& record,
                       int keep_days) {
    writing_history(state_dir, [&] { append_turns(state_dir, record, keep_days); });
}

std::map<std::string, TerminalHistory> read_terminal_history(const std::filesystem::path& state_dir) {
    std::map<std::string, TerminalHistory> terminals;
    std::unique_ptr<sqlite::Database> opened = open_history_for_reading(state_dir, "turns");
    if (!opened) return terminals;
    sqlite::Database& history = *opened;
    // One read transaction: both lookups see the same history even while a run appends to it.
    history.execute("BEGIN");
    for (auto& [machine_number, turn] : latest_with_status(history, "finished"))
        terminals[machine_number].last_finished = std::move(turn);
    for (auto& [machine_number, turn] : latest_with_status(history, "failed")) {
        TerminalHistory& terminal = terminals[machine_number];
        // A failure is kept only when its id is larger than the latest finished turn's; a terminal
        // that never finished keeps its latest failure. Example: finished id 9 with failed id 7
        // gives no failure, with failed id 12 keeps it.
        if (!terminal.last_finished || terminal.last_finished->id < turn.id)
            terminal.last_failure = std::move(turn);
    }
    history.execute("COMMIT");
    return terminals;
}

std::vector<HistoryTurn> read_turns_of(const std::filesystem::path& state_dir, const std::string& machine_number,
                                       int limit) {
    std::vector<HistoryTurn> turns;
    std::unique_ptr<sqlite::Database> history = open_history_for_reading(state_dir, "turns");
    if (!history) return turns;
    sqlite::Statement rows = history->prepare(std::string("SELECT ") + kColumns +
                                             " FROM turns WHERE machine_number = :MACHINE ORDER BY id DESC LIMIT :LIMIT");
    // The limit is bound as a number, so SQLite applies it in the query and only that many rows
    // are read.
    rows.bind(":MACHINE", machine_number).bind(":LIMIT", std::int64_t{limit});
    while (rows.step()) turns.push_back(turn_of(rows));
    return turns;
}

std::int64_t for_turns_after(const std::filesystem::path& state_dir, std::int64_t after_id,
                             const std::function<void(const HistoryTurn&)>& each) {
    std::unique_ptr<sqlite::Database> history = open_history_for_reading(state_dir, "turns");
    if (!history) return after_id;
    sqlite::Statement rows =
        history->prepare(std::string("SELECT ") + kColumns + " FROM turns WHERE id > :AFTER ORDER BY id");
    rows.bind(":AFTER", after_id);
    while (rows.step()) {
        HistoryTurn turn = turn_of(rows);
        // after_id follows each row handed out, so the value returned is the one to pass next time
        // to hear only of newer turns.
        after_id = turn.id;
        each(turn);
    }
    return after_id;
}

}  // namespace core
