/*
 * Turns --terminals into positions in the session's terminal list. "none" gives an empty set and
 * "all" gives every position. Otherwise, each comma-listed machine number is matched against every
 * terminal entry.
 */
#include "app/cli/terminal_selection.h"

#include "transfer/machine_number.h"

namespace cli {

std::set<int> chosen_terminals(const Options& options, const core::Session& session) {
    std::set<int> checked;
    if (options.terminals == "none") return checked;
    if (options.terminals == "all") {
        for (size_t i = 0; i < session.terminals.size(); ++i) checked.insert(static_cast<int>(i));
        return checked;
    }
    const transfer::TextCodec codec(session.settings.text_encoding);
    std::vector<transfer::MachineNumber> numbers;
    // One number is built per entry, in list order, so numbers[i] stands for position i.
    for (const transfer::TerminalEntry& entry : session.terminals) numbers.emplace_back(entry.machine_number, codec);
    for (const std::string& wanted : split(options.terminals)) {
        bool found = false;
        for (size_t i = 0; i < numbers.size(); ++i) {
            // The search does not stop at the first match: every entry named by the same text is
            // taken.
            if (numbers[i].named_by(wanted)) {
                checked.insert(static_cast<int>(i));
                found = true;
            }
        }
        // A single unmatched name fails the whole selection, even when the other names matched.
        if (!found)
            throw core::StartupError("no terminal with machine number " + wanted +
                                        " in MCH_ITEM of the head-office "
                                        "database " +
                                        session.connections.head_office.database,
                                    true);
    }
    return checked;
}

}  // namespace cli
