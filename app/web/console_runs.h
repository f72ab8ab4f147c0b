#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/settings.h"
#include "transfer/run/run.h"

namespace web {

/// An action a page asks for: which run, on which terminals, with what.
struct RunRequest {
    transfer::RunPurpose purpose = transfer::RunPurpose::Transfer;
    transfer::TransferMode mode = transfer::TransferMode::Changes;
    transfer::KeyMode key_mode = transfer::KeyMode::Both;
    std::vector<transfer::TerminalEntry> terminals;  ///< the terminal list as the console knows it
    std::set<int> checked;                           ///< positions in `terminals`
    std::set<int> categories;
    std::string user;  ///< who asked (for the log)
};

/// Another run holds the settings folder's lock: the action is refused, and the message names the holder.
struct RunBusy : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// What the console needs to start runs: the settings, the terminal database path, and the service's own access
/// code (the systemd credential or file; never typed into a page).
struct RunEnvironment {
    core::AppSettings settings;
    core::ConnectionConfig connections;
    std::string terminal_database_path;
    std::string access_code;
    std::filesystem::path state_dir;
};

/// Runs started from the console: each takes the settings folder's run lock before anything else (a run that
/// cannot have it is refused with RunBusy, never queued and never run twice), then goes through the same run
/// driver as every other run on a thread of its own with its own head-office connection, with a live-state
/// file while it lasts, and ends in the run history like any run. One at a time: the lock sees to it.
class ConsoleRuns {
public:
    ConsoleRuns(RunEnvironment environment, const transfer::StopRequest& stop);
    ~ConsoleRuns();  ///< waits for a run under way (a stop request ends it after its current row)
    ConsoleRuns(const ConsoleRuns&) = delete;
    ConsoleRuns& operator=(const ConsoleRuns&) = delete;

    /// Takes the lock and starts the run; raises RunBusy when the lock is held.
    void start(RunRequest request);
    /// True while a run started here is under way.
    bool running() const { return running_.load(); }
    /// Why the last run started here could not run at all (the head office did not answer, ...), else empty.
    std::string last_problem() const;

private:
    RunEnvironment environment_;
    const transfer::StopRequest& stop_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::string last_problem_;
};

}  // namespace web
