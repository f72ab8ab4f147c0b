#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "transfer/console.h"

namespace transfer {

/// What became of one checked terminal in a run, for reports. Holds no secret.
struct TerminalRecord {
    enum class Status { Finished, Failed, Interrupted, Skipped };
    int index = 0;
    std::string address;         ///< UTF-8, printable
    std::string machine_number;  ///< UTF-8, printable
    Status status = Status::Skipped;
    double seconds = 0;
    std::vector<std::pair<int, RowTally>> categories;  ///< each category that returned, in run order
    std::string reason;                                 ///< why it failed (the server's message), else empty
};

/// One run: when it started and ended (local "YYYY/MM/DD hh:nn:ss") and every checked terminal in list order.
struct RunRecord {
    std::string started;
    std::string ended;
    std::chrono::system_clock::time_point started_at;  ///< the same moments, for stores that keep the zone offset
    std::chrono::system_clock::time_point ended_at;
    TransferMode mode = TransferMode::Changes;  ///< the transfer mode when the run started
    std::vector<TerminalRecord> terminals;
};

/// The run as a JSON document: per terminal its status, duration, rows sent, refused and skipped per category
/// and the reason of a failure; for the run its start, end and totals.
std::string run_report_json(const RunRecord& record);

}  // namespace transfer
