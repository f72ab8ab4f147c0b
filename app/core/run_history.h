#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/run/run_record.h"

namespace core {

namespace sqlite {
class Database;
}

/// File of the run history in the state folder: an SQLite database, one row per terminal per run.
inline constexpr const char* kRunHistoryFile = "zendrel-history.sqlite";

/// The history of `state_dir` opened for writing: created when missing, in write-ahead-log mode, with the tables
/// `schema` creates when they are missing.
std::unique_ptr<sqlite::Database> open_history_for_writing(const std::filesystem::path& state_dir, const char* schema);

/// Runs `write` on the history of `state_dir`; a file the runs may not write (another user left it, or its
/// write-ahead log) is named with what mends it.
void writing_history(const std::filesystem::path& state_dir, const std::function<void()>& write);

/// The history of `state_dir` opened for reading when it holds `table`; nullptr while no run has written one.
std::unique_ptr<sqlite::Database> open_history_for_reading(const std::filesystem::path& state_dir, const char* table);

/// One terminal's turn in one run, as the history keeps it. Texts are UTF-8 and hold no secret.
struct HistoryTurn {
    std::int64_t id = 0;      ///< order of appending: a larger id came later
    std::string run_started;  ///< local time with its zone offset, "2026-12-17T14:03:07+08:00"
    std::string run_ended;
    std::string mode;  ///< "full" or "changes"
    std::string machine_number;
    std::string address;
    std::string status;  ///< "finished", "failed", "interrupted" or "skipped"
    std::string reason;  ///< why it failed, else empty
    int sent = 0;
    int refused = 0;
    int skipped = 0;
    double seconds = 0;
    std::string categories;  ///< JSON: per category that returned, as the run report holds it
    std::string tool_version;
};

/// What the history says about one terminal.
struct TerminalHistory {
    std::optional<HistoryTurn> last_finished;
    std::optional<HistoryTurn> last_failure;  ///< only when it came after the last finished turn
};

/// Appends every terminal of `record` to the history in `state_dir` (created when missing), then drops the
/// rows of runs that ended more than `keep_days` days ago. Raises sqlite::Error.
void append_to_history(const std::filesystem::path& state_dir, const transfer::RunRecord& record,
                       int keep_days);

/// The latest finished turn and any later failure of every machine number the history holds; a history that
/// does not exist yet is empty. Reads only. Raises sqlite::Error.
std::map<std::string, TerminalHistory> read_terminal_history(const std::filesystem::path& state_dir);

/// Calls `each` for every turn appended after `after_id`, oldest first, one row in memory at a time; returns the
/// last id seen (`after_id` when none). Reads only.
std::int64_t for_turns_after(const std::filesystem::path& state_dir, std::int64_t after_id,
                             const std::function<void(const HistoryTurn&)>& each);

/// One terminal's last `limit` turns, latest first; none while the history is new. Reads only.
std::vector<HistoryTurn> read_turns_of(const std::filesystem::path& state_dir, const std::string& machine_number,
                                       int limit);

}  // namespace core
