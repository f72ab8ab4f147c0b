#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/cli/cli_console.h"
#include "app/cli/options.h"
#include "app/console/run_lock.h"
#include "app/console/startup.h"
#include "transfer/run/run.h"

namespace cli {

/// Terminals in flight at once in continuous mode unless --parallel says otherwise: a changes-only turn spends
/// its time waiting on the terminal links, so a whole store's tills go side by side.
inline constexpr int kWatchParallelTerminals = 20;

/// What continuous mode works with; everything is owned by the caller and outlives the call.
struct WatchSetup {
    app::Session& session;
    const Options& options;          ///< watch_seconds is set; mode and the member queue's pause are overridden
    std::set<int> terminals;         ///< --terminals: the list positions it may serve
    std::set<int> categories;        ///< --categories: the data categories it may send
    std::string path;                ///< terminal database path
    LogFile& log_file;
    const transfer::StopRequest& stop;
    /// Takes the settings folder's run lock; throws app::RunLockHeld when another run holds it.
    std::function<std::unique_ptr<app::RunLock>()> take_lock;
    /// Called after every turn with the turn's run and its activity lines (writes --report when given, with the
    /// turn's exit status, and the history).
    std::function<void(const transfer::Transfer&, const std::vector<std::string>&)> report;
};

/// Continuous mode: every watch_seconds one head-office statement finds the terminals with queued changes; those
/// that are not backing off get a changes-only turn side by side, under the run lock, with the categories whose
/// queues hold entries. Runs until a stop is requested and returns the exit status (128 + the signal).
int watch(WatchSetup setup);

}  // namespace cli
