#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/run_progress.h"

namespace core {

/// One terminal in flight, as a live-state file tells it.
struct TerminalInFlight {
    std::string machine_number;
    std::string address;
    int category = -1;  ///< the step it is in: a data category, -1 the layout check or the every-terminal step
    int rows = 0;       ///< rows sent so far in this turn (categories that returned)
    std::string step_started;  ///< when it entered that step (local time with its zone offset)
};

/// A run under way in some process, read from its live-state file.
struct LiveRun {
    long pid = 0;
    std::string program;
    std::string purpose;  ///< "transfer", "dry-run", "verify"
    std::string started;  ///< local time with its zone offset
    std::vector<TerminalInFlight> terminals;
};

/// How every live-state file's name begins.
inline constexpr const char* kLiveStatePrefix = "zendrel-live-";

/// While a run lasts, a small JSON file "zendrel-live-<pid>.json" in the state folder says which terminals are
/// in flight, in which category and with how many rows so far, so that the console (another process) can show
/// runs of the timer, the watch or the window. Written when the run starts, then by a writer thread of its own
/// within 200 ms of any change and at most every 200 ms (to a new file renamed over the old, so a reader never
/// sees half of one); removed when the run ends. Turns on several threads call in at once and only change the
/// state under one mutex: a round of hundreds of turns neither waits on the file nor writes it per turn. A file
/// that cannot be written costs the live view only.
class LiveStateFile : public transfer::RunProgress {
public:
    LiveStateFile(std::filesystem::path state_dir, std::string program, std::string purpose);
    ~LiveStateFile() override;
    LiveStateFile(const LiveStateFile&) = delete;
    LiveStateFile& operator=(const LiveStateFile&) = delete;

    void turn_started(int index, const std::string& address, const std::string& machine_number) override;
    void category_started(int index, int category) override;
    void category_ended(int index, int category, const transfer::RowTally& rows) override;
    void turn_ended(int index) override;

private:
    std::filesystem::path path_;
    std::string program_;
    std::string purpose_;
    std::string started_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, TerminalInFlight> in_flight_;  // guarded by mutex_
    bool dirty_ = false;                         // guarded by mutex_: in_flight_ changed since the last write
    bool closing_ = false;                       // guarded by mutex_
    std::thread writer_;

    void mark_changed();  // with mutex_ held
    void keep_written();  // the writer thread
    void write(const std::map<int, TerminalInFlight>& in_flight) const;
};

/// For a run driver that outlives its runs (the window keeps one, and the terminal connection with it): hands
/// each turn's news to the live-state file of the run under way, when one is open. Opened and closed between
/// runs, on the thread that starts them.
class LiveStateSlot : public transfer::RunProgress {
public:
    void open(const std::filesystem::path& state_dir, const std::string& program, const std::string& purpose) {
        file_ = std::make_unique<LiveStateFile>(state_dir, program, purpose);
    }
    void close() { file_.reset(); }

    void turn_started(int index, const std::string& address, const std::string& machine_number) override {
        if (file_) file_->turn_started(index, address, machine_number);
    }
    void category_started(int index, int category) override {
        if (file_) file_->category_started(index, category);
    }
    void category_ended(int index, int category, const transfer::RowTally& rows) override {
        if (file_) file_->category_ended(index, category, rows);
    }
    void turn_ended(int index) override {
        if (file_) file_->turn_ended(index);
    }

private:
    std::unique_ptr<LiveStateFile> file_;
};

/// Every run under way with a live-state file in `state_dir` whose process still lives. Reads only.
std::vector<LiveRun> read_live_runs(const std::filesystem::path& state_dir);

}  // namespace core
