#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/run_history.h"
#include "transfer/run/run.h"
#include "transfer/run/run_report.h"

namespace core {

/// One run as the history's `runs` table keeps it (every purpose: transfers, dry runs, verifications).
struct HistoryRun {
    std::int64_t id = 0;
    std::string started;  ///< local time with its zone offset
    std::string ended;
    std::string purpose;  ///< "transfer", "dry-run", "verify"
    std::string mode;     ///< "full", "changes"
    std::string program;
    std::string user;  ///< who started it: a console account, else the system user (empty for older runs)
    int exit_status = 0;
    int finished = 0;
    int failed = 0;
    int skipped = 0;
    std::string report;  ///< the JSON run report (read only when asked for)
};

/// The latest verification of one terminal: when, and per table compared whether it was in sync.
struct HistoryVerification {
    std::string ended;
    bool in_sync = true;
    std::string differences;  ///< JSON array, as the run report's "differences" of the terminal
};

/// The exit status a finished run earns (also what the report of one continuous-mode turn says): 128 + the
/// signal when stopped, 1 when a terminal failed or the head office was lost, 4 when a verification found
/// differences, 5 when it could not compare something it was asked for, else 0.
int exit_status_of(const transfer::Transfer& transfer, const transfer::StopRequest& stop);

/// Appends `record` to the history's `runs` table with its JSON report and the activity lines (at most the
/// last 2,000), and a verification's results per terminal to `verifications`; drops what ended more than
/// `keep_days` days ago. Kept beside the turns in the same file. Raises sqlite::Error.
void append_run(const std::filesystem::path& state_dir, const transfer::RunFacts& facts,
                const transfer::RunRecord& record, const std::vector<std::string>& activity, int keep_days);

/// The last `limit` runs, latest first, without their reports. Reads only; none while the file is new.
std::vector<HistoryRun> read_runs(const std::filesystem::path& state_dir, int limit);
/// Runs appended after `after_id`, oldest first, without their reports (for counters that only grow).
std::vector<HistoryRun> read_runs_after(const std::filesystem::path& state_dir, std::int64_t after_id);
/// One run with its report; nullopt when the history holds none under `id`.
std::optional<HistoryRun> read_run(const std::filesystem::path& state_dir, std::int64_t id);
/// The activity lines of the last `runs` runs that name `address`: the lines that begin with it.
std::vector<std::string> read_activity_of(const std::filesystem::path& state_dir, const std::string& address,
                                          int runs);
/// The latest verification of every machine number that has one.
std::map<std::string, HistoryVerification> read_latest_verifications(const std::filesystem::path& state_dir);
}  // namespace core
