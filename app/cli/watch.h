#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/core/headless_output.h"
#include "app/core/history_writer.h"
#include "app/core/log_file.h"
#include "app/core/run_assembly.h"
#include "app/core/run_lock.h"
#include "app/core/startup.h"
#include "transfer/run/run.h"

namespace cli {

/// Terminals in flight at once in continuous mode unless --parallel says otherwise: a changes-only turn spends
/// its time waiting on the terminal links, so a whole store's tills go side by side.
inline constexpr int kWatchParallelTerminals = 20;

/// What continuous mode works with; everything is owned by the caller and outlives the call.
struct WatchSetup {
    core::Session& session;
    const Options& options;          ///< watch_seconds is set
    core::HeadlessOptions output;    ///< what each turn's output shows; its mode is overridden (changes only)
    std::set<int> terminals;         ///< --terminals: the list positions it may serve
    std::set<int> categories;        ///< --categories: the data categories it may send
    std::string path;                ///< terminal database path
    core::LogFile& log_file;
    const transfer::StopRequest& stop;
    /// Takes the settings folder's run lock; throws core::RunLockHeld when another run holds it.
    std::function<std::unique_ptr<core::RunLock>()> take_lock;
    /// Where each turn goes in the run history.
    core::HistoryKeeper keep;
    /// Called after every turn with how it ended (writes --report when given).
    std::function<void(const core::RunOutcome&)> report;
};

/// Continuous mode: every watch_seconds one head-office statement finds the terminals with queued changes; those
/// that are not backing off get a changes-only turn side by side, under the run lock, with the categories whose
/// queues hold entries. Runs until a stop is requested and returns the exit status (128 + the signal).
int watch(WatchSetup setup);

}  // namespace cli
