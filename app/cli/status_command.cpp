/*
 * Answers --status by starting a session the way a run does, then reading each chosen terminal's
 * state and the run history from the state folder. When a cluster is configured, it merges in what
 * the other hosts report. It then prints either a table or JSON.
 */
#include "app/cli/status_command.h"

#include <iostream>
#include <optional>

#include "app/cluster/cluster_reader.h"

#include "app/cli/terminal_selection.h"
#include "app/core/startup.h"
#include "app/core/status_document.h"

namespace cli {

int show_status(const Options& options, const std::filesystem::path& config_dir) {
    core::AutomaticMode mode = options.local ? core::AutomaticMode::Local : core::AutomaticMode::Interactive;
    // No log file is involved here, so start-up notices go to standard error only; a start-up
    // error propagates to the caller.
    core::Session session = core::start_session(config_dir, mode, [](const std::string& notice) {
        std::cerr << "zendrel-cli: " << notice << std::endl;
    });
    std::vector<transfer::TerminalEntry> chosen;
    // The values are positions in session.terminals; at() throws on a bad position instead of
    // reading past the list.
    for (int index : chosen_terminals(options, session))
        chosen.push_back(session.terminals.at(static_cast<size_t>(index)));
    std::string history_problem;
    // The history lies beside the run lock, in the settings' state folder.
    std::vector<core::TerminalStatus> statuses =
        core::terminal_statuses(*session.head_office, chosen, core::state_dir(config_dir), history_problem);
    // An unreadable history does not stop the command: the problem is printed here and is also
    // handed to the renderer below.
    if (!history_problem.empty())
        std::cerr << "zendrel-cli: the run history cannot be read, so no turn is shown: " << history_problem
                  << std::endl;
    // Several hosts sharing the fleet: who serves which till, and the latest state of those the others serve.
    std::optional<core::ClusterHosts> hosts;
    const core::ClusterSettings& cluster = session.settings.cluster;
    if (cluster.enabled()) {
        cluster::ClusterReader reader(cluster, cluster::etcd_settings(cluster, session.connections.cluster_user,
                                                                      session.connections.cluster_password));
        std::string problem;
        cluster::ClusterView view = reader.view(problem);
        // A failed cluster read only drops the host columns: the local statuses are still printed.
        if (problem.empty()) {
            cluster::merge_cluster_view(statuses, view, cluster.host_name);
            hosts = cluster::tills_by_host(view);
        } else {
            std::cerr << "zendrel-cli: " << problem << "; the hosts are not shown" << std::endl;
        }
    }
    // A null pointer tells the renderer that no host list is known, either because no cluster is
    // enabled or because its view could not be read.
    const core::ClusterHosts* listed = hosts ? &*hosts : nullptr;
    std::cout << (options.json ? core::status_json(statuses, history_problem, listed)
                           : core::status_table(statuses, history_problem, listed))
              << std::flush;
    // Returns 0 whenever it returns at all; every failure surfaces as an exception.
    return 0;
}

}  // namespace cli
