#include "app/cli/status_command.h"

#include <iostream>

#include "app/cli/terminal_selection.h"
#include "app/core/startup.h"
#include "app/core/status_document.h"

namespace cli {

int show_status(const Options& options, const std::filesystem::path& config_dir) {
    core::AutomaticMode mode = options.local ? core::AutomaticMode::Local : core::AutomaticMode::Interactive;
    core::Session session = core::start_session(config_dir, mode, [](const std::string& notice) {
        std::cerr << "zendrel-cli: " << notice << std::endl;
    });
    std::vector<transfer::TerminalEntry> chosen;
    for (int index : chosen_terminals(options, session))
        chosen.push_back(session.terminals.at(static_cast<size_t>(index)));
    std::string history_problem;
    // The history lies beside the run lock, in the settings' state folder.
    std::vector<core::TerminalStatus> statuses =
        core::terminal_statuses(*session.head_office, chosen, core::state_dir(config_dir), history_problem);
    if (!history_problem.empty())
        std::cerr << "zendrel-cli: the run history cannot be read, so no turn is shown: " << history_problem
                  << std::endl;
    std::cout << (options.json ? core::status_json(statuses, history_problem)
                           : core::status_table(statuses, history_problem))
              << std::flush;
    return 0;
}

}  // namespace cli
