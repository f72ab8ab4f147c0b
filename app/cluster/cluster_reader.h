#pragma once

// The fleet as the cluster keeps it, for whoever shows it (the console, --status): every till's owner host and,
// for the tills another host serves, their latest state (this host's run history knows only its own turns).

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cluster/cluster_member.h"
#include "app/core/terminal_status.h"

namespace cluster {

/// Reads the cluster's view at most once a second however many ask. Thread-safe: a mutex guards the etcd client
/// and the last view (pages ask on the server's threads).
class ClusterReader {
public:
    ClusterReader(const core::ClusterSettings& settings, EtcdSettings etcd);

    /// The view, at most a second old; `problem` says why etcd could not be asked (the view is then empty).
    ClusterView view(std::string& problem);
    const std::string& host_name() const { return host_name_; }
    /// Requests sent to etcd since start.
    long requests();

private:
    using Clock = std::chrono::steady_clock;
    std::string host_name_;
    ClusterKeys keys_;
    std::mutex mutex_;
    EtcdClient etcd_;        // guarded by mutex_
    ClusterView view_;       // guarded by mutex_
    std::string problem_;    // guarded by mutex_
    Clock::time_point read_at_{};
};

/// Puts the view into `statuses`: each till's owner host, and for a till whose latest state another host wrote,
/// that state in place of this host's older history.
void merge_cluster_view(std::vector<core::TerminalStatus>& statuses, const ClusterView& view,
                        const std::string& this_host);

/// Each live host with the machine numbers it holds, in order.
std::map<std::string, std::vector<std::string>> tills_by_host(const ClusterView& view);

}  // namespace cluster
