#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "transfer/console.h"
#include "transfer/run/run_context.h"

namespace transfer {

/// What one checked data category did on one terminal: the rows it handled, or why it sent nothing at all.
struct CategoryRecord {
    int category = 0;
    RowTally rows{};
    std::string skipped_because{};  ///< UTF-8; empty when the category ran
};

/// How one terminal table differs from what a full transfer would leave there. A row is missing when its key is
/// only in what the transfer would leave, extra when only on the terminal, different when both hold the key
/// with other values; a key is a duplicate when the terminal holds it in more rows than the transfer writes
/// under it (a till may read either). Keys are the row's identifying columns, UTF-8, printable, joined by "/".
struct TableDifferences {
    int category = 0;  ///< the data category that writes the table (kAlwaysRuns for the every-terminal step)
    std::string table;
    int rows_compared = 0;
    int missing = 0;
    int extra = 0;
    int different = 0;
    int duplicate = 0;
    /// Rows a full transfer keeps as they are and the till still applies today, although the head office does
    /// not hold them as current: a warning, since no transfer takes them away.
    int stale = 0;
    /// Set when the table was not compared: why (UTF-8), e.g. its category was skipped.
    std::string not_compared_because;
    bool extras_possible = false;  ///< false for a table the category only adds to and updates
    std::vector<std::string> missing_keys;  ///< a few samples of each
    std::vector<std::string> extra_keys;
    std::vector<std::string> different_keys;
    std::vector<std::string> duplicate_keys;
    std::vector<std::string> stale_keys;

    bool compared() const { return not_compared_because.empty(); }
    /// Compared, and equal to what a full transfer would leave there.
    bool in_sync() const { return compared() && missing == 0 && extra == 0 && different == 0 && duplicate == 0; }
};

/// What became of one checked terminal in a run, for reports. Holds no secret.
struct TerminalRecord {
    enum class Status { Finished, Failed, Interrupted, Skipped };
    int index = 0;
    std::string address;         ///< UTF-8, printable
    std::string machine_number;  ///< UTF-8, printable
    Status status = Status::Skipped;
    double seconds = 0;
    std::vector<CategoryRecord> categories;  ///< each category that returned, in run order
    std::string reason;                      ///< why it failed (the server's message), else empty
    std::vector<TableDifferences> differences;  ///< a verification: every table compared
};

/// One run: when it started and ended, and every checked terminal in list order.
struct RunRecord {
    RunPurpose purpose = RunPurpose::Transfer;
    std::chrono::system_clock::time_point started_at;
    std::chrono::system_clock::time_point ended_at;
    TransferMode mode = TransferMode::Changes;  ///< the transfer mode when the run started
    std::vector<TerminalRecord> terminals;
};

}  // namespace transfer
