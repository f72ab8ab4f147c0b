#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/run/run_record.h"
#include "transfer/run/run_report.h"

namespace core {

/// What one run leaves in the history: the report's facts, its record and its activity lines.
struct HistoryEntry {
    transfer::RunFacts facts;
    transfer::RunRecord record;
    std::vector<std::string> activity;
};

/// What one run leaves in the run history of `state_dir`: a transfer's turns (a dry run or a verification leaves
/// every terminal as it was, so it has none), then the run itself with its report and activity lines. Runs older
/// than `keep_days` go. Throws when the history cannot be written.
void write_to_history(const std::filesystem::path& state_dir, int keep_days, const HistoryEntry& entry);

/// Where a finished run's entry goes: straight into the history, or to a HistoryWriter's queue.
using HistoryKeeper = std::function<void(HistoryEntry)>;

/// Writes each entry straight into the run history of `state_dir` on the caller's thread. A history that cannot
/// be written costs a line on standard error ("<program>: cannot write the run history: <reason>"), never the
/// run.
HistoryKeeper history_written_now(std::filesystem::path state_dir, int keep_days, std::string program);

/// Writes runs to the run history on a thread of its own, in the order given, so that a history another
/// process holds (a reader, a second writer) never holds up the caller: continuous mode's next turn goes ahead
/// while the last turn's rows wait for the file. A record that cannot be written is passed to `problem` (on the
/// writer's thread) with the reason, and dropped. The destructor first writes what is still queued.
class HistoryWriter {
public:
    using Write = std::function<void(const HistoryEntry&)>;
    using Problem = std::function<void(const std::string& reason)>;

    HistoryWriter(Write write, Problem problem);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    /// Queues `entry` and returns at once.
    void append(HistoryEntry entry);
    /// Hands entries to append().
    HistoryKeeper keeper() {
        return [this](HistoryEntry entry) { append(std::move(entry)); };
    }

private:
    Write write_;
    Problem problem_;
    std::mutex mutex_;  // guards queued_ and closing_
    std::condition_variable wake_;
    std::deque<HistoryEntry> queued_;
    bool closing_ = false;
    std::thread thread_;  // started last, once everything it uses is there

    void work();
};

}  // namespace core
