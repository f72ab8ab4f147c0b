#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/history_writer.h"
#include "app/core/live_state.h"
#include "app/core/settings.h"
#include "transfer/run/run.h"
#include "transfer/run/run_report.h"

namespace transfer {
class HeadOfficePool;
class TerminalPool;
}

namespace core {

/// What differs between the ways a run is started; everything else comes from the settings and the output.
struct RunPlan {
    /// Who runs it, as the report, the history and the live view name it: "zendrel-cli", "zendrel-cli --watch",
    /// "zendrel-cli --serve", "zendrel".
    std::string program;
    /// Who asked for it, as the report and the history name them: a console account; empty: the system user
    /// that runs the program.
    std::string user;
    transfer::RunPurpose purpose = transfer::RunPurpose::Transfer;
    int parallel_terminals = 1;  ///< terminals in flight at once
    /// Continuous mode finds what the head office queues after a turn's read in its next period, so it does
    /// not wait for the member queue to settle; others take the setting.
    bool wait_for_member_queue = true;
    /// Asked after each run: whether lines of the run's log file were lost since the last run. A run that did
    /// its work then ends with kExitLogLost instead of 0. None: no log file.
    std::function<bool()> log_lines_lost;
};

/// A run that did its work but could not write every line of its log file.
inline constexpr int kExitLogLost = 6;

/// How a run ended, as every front end reports it.
struct RunOutcome {
    int exit_status = 0;
    transfer::RunFacts facts;  ///< with the exit status
    transfer::RunRecord record;
    bool head_office_lost = false;  ///< the head-office connection the run was given is gone
};

/// What the report and the history say of a run's options besides its terminals.
transfer::RunFacts run_facts(const std::string& program, const std::string& user, transfer::KeyMode key_mode,
                             bool local, int parallel, std::set<int> categories);

/// The one way a run is put together and carried out, whoever starts it (zendrel-cli, continuous mode's turns,
/// the console's actions, the window): the driver made from the settings and the plan, writing to `output`; a
/// live-state file in the state folder while each run lasts, so the console sees it; the exit status; and the
/// run with its activity lines handed to `keep` for the run history. The driver, and with it the terminal
/// connection, stays for the next run (the window starts many). Used from one thread (the output's).
class RunAssembly {
public:
    /// `head_office` and `output` must outlive this.
    RunAssembly(const AppSettings& settings, const ConnectionConfig& connections, std::filesystem::path state_dir,
                RunPlan plan, transfer::Connection& head_office, transfer::RunOutput& output, HistoryKeeper keep);
    ~RunAssembly();
    RunAssembly(const RunAssembly&) = delete;
    RunAssembly& operator=(const RunAssembly&) = delete;

    /// The workers of parallel turns take their head-office connections from `pool` (continuous mode keeps one
    /// between its turns). `pool` must outlive this.
    void share_head_office(transfer::HeadOfficePool& pool);
    /// Each terminal's turn starts on the attachment its last finished turn left in `pool` (continuous mode).
    void keep_terminals(transfer::TerminalPool& pool);

    /// One run over what the output has checked. A stop requested through `stop` ends it after the current
    /// row. Errors that stop the run before its first terminal (none is expected) are raised.
    RunOutcome run(const transfer::StopRequest& stop);

private:
    class ActivityRecorder;

    std::filesystem::path state_dir_;
    RunPlan plan_;
    transfer::RunOutput& output_;
    HistoryKeeper keep_;
    std::unique_ptr<ActivityRecorder> recorder_;
    LiveStateSlot live_;
    std::unique_ptr<transfer::Transfer> driver_;
};

}  // namespace core
