#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/run_history.h"
#include "transfer/database/connection.h"
#include "transfer/machine_number.h"
#include "transfer/run_output.h"
#include "transfer/watch/queue_backlog.h"

namespace core {

/// Where one terminal stands: its last finished turn and any later failure (from the run history) and the
/// change queue entries that wait for it at the head office. Texts are UTF-8 and printable.
struct TerminalStatus {
    transfer::MachineNumber machine_number;
    std::string address;
    std::string item;  ///< the terminal list's text: the store code before its first comma
    TerminalHistory history;
    transfer::QueueBacklog backlog;
    std::string host;  ///< several hosts sharing the fleet: the host that serves it now (empty: none, or alone)
    int waiting() const { return backlog.total(); }  ///< every queue together
};

/// The status of each of `terminals` (entries as start-up built them, database bytes), in their order. Reads
/// the history in `state_dir` and, in one statement, the head office's change queues; writes nothing
/// anywhere. A history that cannot be read is left out and its reason put in `history_problem`.
std::vector<TerminalStatus> terminal_statuses(transfer::Connection& head_office,
                                              const std::vector<transfer::TerminalEntry>& terminals,
                                              const std::filesystem::path& state_dir,
                                              std::string& history_problem);

/// The same with the change queues already read (`backlog`, as transfer::read_queue_backlog gives it), for a
/// reader that shares one head-office question among many askers; `codec` decodes the terminals' bytes.
std::vector<TerminalStatus> terminal_statuses(const std::map<std::string, transfer::QueueBacklog, std::less<>>& backlog,
                                              const transfer::TextCodec& codec,
                                              const std::vector<transfer::TerminalEntry>& terminals,
                                              const std::filesystem::path& state_dir,
                                              std::string& history_problem);

}  // namespace core
