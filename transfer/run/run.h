#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "transfer/category_table.h"
#include "transfer/run_output.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"
#include "transfer/run/run_record.h"
#include "transfer/run/stop_request.h"

namespace transfer {

/// A row of the step table: which data category (or none: always runs) and what it does.
struct TransferStep {
    int category;  ///< 0..14, or kAlwaysRuns
    CategoryTransfer transfer;
};
inline constexpr int kAlwaysRuns = -1;

/// The steps of a terminal's turn, in order, made from the category table.
const std::vector<TransferStep>& transfer_steps();

class HeadOfficePool;
class TerminalPool;

/// The transfer run driver. Owns the terminal connection, which stays open after a run until the next one.
class Transfer {
public:
    /// `steps` is the fixed step table; tests may hand in their own.
    Transfer(Connection& head_office, RunSettings settings, RunOutput& output,
             const std::vector<TransferStep>& steps = transfer_steps());
    ~Transfer();

    /// Makes the runs watch `stop`: once it is requested, the run stops after the current row or statement,
    /// writes the interruption line instead of the completion message and returns. `stop` must outlive this.
    void watch(const StopRequest& stop) { stop_ = &stop; }
    /// Makes the workers of parallel turns take their head-office connections from `pool` and give them back,
    /// so that runs one after another (continuous mode) reuse them. `pool` must outlive this.
    void share_head_office(HeadOfficePool& pool) { head_office_pool_ = &pool; }
    /// Makes each terminal's turn start on the attachment its last finished turn left in `pool`, and leave its
    /// own there when it finishes (continuous mode). `pool` must outlive this.
    void keep_terminals(TerminalPool& pool) { terminal_pool_ = &pool; }

    /// One transfer run over the checked terminals and categories (see the output for what it reads).
    void run();
    /// Terminals of the last run whose turn ended with the connection-error line.
    int failed_terminals() const { return failed_terminals_; }
    /// Terminals of the last run that finished their turn.
    int finished_terminals() const { return finished_terminals_; }
    /// Checked terminals of the last run whose turn did not start or was cut short by a stop or a lost head
    /// office.
    int skipped_terminals() const { return skipped_terminals_; }
    /// True when the last run was stopped by a stop request.
    bool interrupted() const { return interrupted_; }
    /// True when the last run ended early because the head-office connection was lost.
    bool head_office_lost() const { return head_office_lost_; }
    /// What became of every checked terminal in the last run.
    const RunRecord& record() const { return record_; }

private:
    // One terminal's turn: the output it writes to, the connections it uses. A sequential run hands in its
    // own; a parallel one gives each worker thread its own connections and an output that keeps the turn's
    // lines for the activity log.
    struct Turn {
        RunOutput& output;
        Connection& head_office;
        std::unique_ptr<Connection>& terminal;
        SharedReads* shared_reads;
        TerminalRecord record;
    };

    Connection& head_office_;
    RunSettings settings_;
    RunOutput& output_;
    std::vector<TransferStep> steps_;
    std::unique_ptr<Connection> terminal_;
    std::vector<char> connected_;  // a byte per terminal: turns on several threads each write their own
    const StopRequest* stop_ = nullptr;
    HeadOfficePool* head_office_pool_ = nullptr;
    TerminalPool* terminal_pool_ = nullptr;
    int failed_terminals_ = 0;
    int finished_terminals_ = 0;
    int skipped_terminals_ = 0;
    // Set by any turn, read by every worker before it starts the next terminal.
    std::atomic<bool> head_office_lost_{false};
    std::atomic<bool> interrupted_{false};
    RunRecord record_;

    bool stop_requested() const { return stop_ && stop_->requested(); }
    void run_in_order(const std::vector<int>& checked);
    void run_in_parallel(const std::vector<int>& checked);
    void run_terminal(int index, Turn& turn);
    void count(const TerminalRecord& record);
    static TerminalRecord skipped(int index, const TerminalEntry& entry, const TextCodec& codec);
    std::unique_ptr<Connection> open_terminal(const ConnectionSettings& settings, int index, RunOutput& output);
};

}  // namespace transfer
