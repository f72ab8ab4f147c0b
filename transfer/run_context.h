#pragma once

#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "transfer/database/connection.h"
#include "transfer/run_output.h"
#include "transfer/run_progress.h"

namespace transfer {

// The shared category pieces build on this context; it knows them by name only.
class SharedReads;
class TerminalTables;

/// What a run is for. Only a transfer writes; the other two read both sides and write nothing anywhere.
enum class RunPurpose {
    Transfer,  ///< send the data
    DryRun,    ///< tell what a transfer would write, remove and consume
    Verify,    ///< compare each terminal with what a full transfer would leave there
};

/// A fixed activity-log text of the transfer ("商品分類傳送中...!") as a run of `purpose` says it: a dry run
/// sends nothing and says 試算 (works out what it would write), a verification says 比對 (compares).
std::string worded_for(RunPurpose purpose, std::string_view text);

/// What a run needs beyond the output: how terminals are reached and the few settings categories read.
/// Read-only during a run, so several terminal turns may share one.
struct RunSettings {
    /// The login every terminal shares; `database` is filled for each terminal.
    ConnectionSettings terminal;
    /// What the access-code box must match for the common parameters to be sent ([Security] AccessCode).
    std::string access_code;
    /// How long the member queue is left to settle before it is read ([options] MemberQueuePauseMs).
    int member_queue_pause_ms = 5000;
    /// Terminals in flight at once, each on its own connections and thread; 1 keeps the list order exactly.
    int parallel_terminals = 1;
    bool classic_terminal_writes = false;  ///< [options] TerminalWritePath=classic: no batched writes
    RunPurpose purpose = RunPurpose::Transfer;
    /// Told of every turn's steps while the run lasts (the fleet console's live view); none: nobody listens.
    RunProgress* progress = nullptr;
};

/// What the schema upgrade and every category transfer get for the current terminal.
struct RunContext {
    int terminal_index = 0;
    std::string address;         ///< database bytes; also the first word of the terminal's log lines
    std::string machine_number;  ///< database bytes
    std::string store_code;      ///< item text before its first comma
    bool connected = false;      ///< set once the terminal connection is open and announced
    Connection& head_office;
    Connection& terminal;
    RunOutput& output;
    const RunSettings& settings;
    RowTally tally{};  ///< what the running category did; the driver starts it afresh for each category
    /// The keys of the first rows the running category wrote (readable text, at most kKeysKept), so that pages can
    /// say what a turn sent; the driver starts it afresh for each category.
    std::vector<std::string> keys_written{};
    static constexpr size_t kKeysKept = 20;
    std::string skipped_because{};  ///< set by skip_category: why the running category sent nothing (UTF-8)
    SharedReads* shared_reads = nullptr;  ///< results the run's terminal turns share; none: every turn reads its own
    /// Where the categories' row writes go; none: straight to the terminal (a transfer).
    std::shared_ptr<TerminalTables> terminal_tables{};

    /// Every terminal row write of a category goes through this; without tables of the driver's, the writes go
    /// straight to the terminal. (Defined beside the terminal tables, in shared/terminal_tables.cpp.)
    TerminalTables& tables();
    /// True when this run writes: only then are layouts changed and head-office queues consumed or marked.
    bool writes();

    /// A head-office query whose rows are the same for every terminal of the run (the product list): read once
    /// per run and shared when the run shares reads, else read here. (Defined beside the shared reads, in
    /// shared/shared_reads.cpp.)
    ResultSet shared_query(std::string_view sql, const Params& params = {}) const;

    /// Appends `text` (UTF-8) after the terminal's address: "192.168.1.21 商品分類傳送中...!".
    void log_terminal(std::string_view text) const;
    /// Notes that the row of `key` (database bytes) was written, as long as fewer than kKeysKept are noted.
    void note_written(std::string_view key);
    /// Takes back a key noted as written whose row the terminal refused after all (a batch's refusal).
    void forget_written(std::string_view key);
    /// The line of a failed guarded row: its key (database bytes) directly followed by "Data Error...!".
    void log_data_error(std::string_view key) const;
    /// One line on the detail channel (UTF-8; control characters are escaped here). Never pass a secret.
    void report_detail(std::string_view line) const;
    /// The running category leaves this terminal out on purpose: records `reason` (UTF-8, no secret) for the
    /// summary and the report; the driver says on the detail channel "<address>: data category 3 (公用參數) was
    /// skipped because <reason>".
    void skip_category(std::string_view reason) { skipped_because = reason; }
    /// Database bytes as a person reads them: decoded, control characters escaped.
    std::string readable(std::string_view bytes) const;
    /// Progress gauge: maximum of the current head-office result (minimum 0).
    void progress_maximum(int maximum) const { output.set_progress_maximum(maximum); }
    /// Progress gauge: position of the current row, from 1.
    void progress(int value) const { output.set_progress(value); }
};

}  // namespace transfer
