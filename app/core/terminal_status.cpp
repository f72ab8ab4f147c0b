/*
 * Builds one status per terminal by joining the run history in the state folder, the head office's
 * change-queue backlog and the terminal list itself. The connection overload only reads the
 * backlog and hands over to the second overload, which does the joining. A history read that
 * throws leaves every status without history and puts the reason in history_problem.
 */
#include "app/core/terminal_status.h"

#include <numeric>

#include "transfer/database/printable.h"

namespace core {


std::vector<TerminalStatus> terminal_statuses(transfer::Connection& head_office,
                                              const std::vector<transfer::TerminalEntry>& terminals,
                                              const std::filesystem::path& state_dir,
                                              std::string& history_problem) {
    return terminal_statuses(transfer::read_queue_backlog(head_office), head_office.codec(), terminals, state_dir,
                             history_problem);
}

std::vector<TerminalStatus> terminal_statuses(const std::map<std::string, transfer::QueueBacklog, std::less<>>& backlog,
                                              const transfer::TextCodec& codec,
                                              const std::vector<transfer::TerminalEntry>& terminals,
                                              const std::filesystem::path& state_dir,
                                              std::string& history_problem) {
    // Stays empty when the read throws, so every find below misses and each status keeps a default
    // history.
    std::map<std::string, TerminalHistory> history;
    try {
        history = read_terminal_history(state_dir);
    } catch (const std::exception& error) {
        // The queues still say what waits; the history's trouble is reported beside the status, not instead
        // of it.
        history_problem = error.what();
    }
    std::vector<TerminalStatus> statuses;
    for (const transfer::TerminalEntry& entry : terminals) {
        TerminalStatus status;
        // Decoded the way a run records its terminals, so the history's rows are found under the same text.
        status.machine_number = transfer::MachineNumber(entry.machine_number, codec);
        status.address = transfer::printable(codec.to_utf8(entry.address));
        status.item = transfer::printable(codec.to_utf8(entry.item_text));
        // The history is keyed by the machine number's text, while the backlog below is looked up
        // by its queue_key.
        auto found = history.find(status.machine_number.text());
        if (found != history.end()) status.history = found->second;
        status.backlog = transfer::backlog_of(backlog, status.machine_number.queue_key());
        statuses.push_back(std::move(status));
    }
    return statuses;
}

}  // namespace core
