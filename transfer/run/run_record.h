#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "transfer/run_output.h"
#include "transfer/run_context.h"
#include "transfer/shared/table_differences.h"

namespace transfer {

/// What one checked data category did on one terminal: the rows it handled, or why it sent nothing at all.
struct CategoryRecord {
    int category = 0;
    RowTally rows{};
    std::string skipped_because{};  ///< UTF-8; empty when the category ran
    std::vector<std::string> keys{};  ///< the keys of the first rows it wrote (UTF-8), at most a few dozen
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
