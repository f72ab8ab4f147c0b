/*
 * Serves the fleet as etcd keeps it to readers on several threads. view() rereads hosts, owners
 * and till states in one request at most once a second under the mutex and otherwise hands back
 * its last copy, with the failure text beside an empty view when etcd could not be asked.
 * merge_cluster_view writes each till's owner into the status list and, where another host wrote
 * the till's latest state, rebuilds its history from that state. tills_by_host groups the owners
 * by host.
 */
#include "app/cluster/cluster_reader.h"

namespace cluster {

ClusterReader::ClusterReader(const core::ClusterSettings& settings, EtcdSettings etcd)
    : host_name_(settings.host_name), keys_{settings.prefix}, etcd_(std::move(etcd)) {}

ClusterView ClusterReader::view(std::string& problem) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Clock::time_point now = Clock::now();
    // A zero read_at_ means never read. read_at_ is set before the try, so a failing etcd is also
    // asked at most once a second, and callers within that second share both the view and the
    // problem.
    if (read_at_ == Clock::time_point{} || now - read_at_ >= std::chrono::seconds(1)) {
        read_at_ = now;
        try {
            view_ = read_cluster_view(etcd_, keys_, true);
            problem_.clear();
        } catch (const std::exception& error) {
            // The view is emptied so that no stale owners are shown beside the problem.
            view_ = {};
            problem_ = std::string("the cluster cannot be read: ") + error.what();
        }
    }
    problem = problem_;
    return view_;
}

long ClusterReader::requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return etcd_.requests();
}

namespace {
core::HistoryTurn turn_from(const nlohmann::json& state, const std::string& machine, const char* when,
                            const char* status) {
    core::HistoryTurn turn;
    turn.machine_number = machine;
    turn.address = state.value("address", "");
    turn.run_started = turn.run_ended = state.value(when, "");
    turn.status = status;
    if (std::string(status) == "failed") turn.reason = state.value("reason", "");
    return turn;
}
}  // namespace

void merge_cluster_view(std::vector<core::TerminalStatus>& statuses, const ClusterView& view,
                        const std::string& this_host) {
    for (core::TerminalStatus& status : statuses) {
        // As the watch names it in etcd: decoded, without a CHAR column's trailing blanks.
        std::string machine = status.machine_number.text();
        while (!machine.empty() && machine.back() == ' ') machine.pop_back();
        auto owner = view.owners.find(machine);
        status.host = owner == view.owners.end() ? std::string() : owner->second;
        auto kept = view.tills.find(machine);
        // A till with no kept state, or whose state this host wrote, keeps this host's own
        // history, which is fuller.
        if (kept == view.tills.end() || kept->second.value("host", "") == this_host) continue;
        const nlohmann::json& state = kept->second;
        core::TerminalHistory history;
        if (state.contains("last_finished"))
            history.last_finished = turn_from(state, machine, "last_finished", "finished");
        if (state.value("failed", false)) history.last_failure = turn_from(state, machine, "last_turn", "failed");
        status.history = std::move(history);
    }
}

std::map<std::string, std::vector<std::string>> tills_by_host(const ClusterView& view) {
    std::map<std::string, std::vector<std::string>> by_host;
    // Indexing creates an empty list, so a live host that holds no till still appears.
    for (const std::string& host : view.hosts) by_host[host];
    for (const auto& [machine, host] : view.owners) by_host[host].push_back(machine);
    return by_host;
}

}  // namespace cluster
