#pragma once

// What a watch host tells of its place in the cluster, in a small file of its state folder after every round, so
// that the console beside it (another process) can put it in its metrics.

#include <filesystem>
#include <optional>
#include <string>

namespace cluster {

struct ClusterFacts {
    std::string host;
    bool lease_sure = false;    ///< it may start turns
    long tills_held = 0;        ///< tills it serves this round
    long etcd_requests = 0;     ///< requests it sent to etcd since it started
    long long written_at = 0;   ///< seconds since 1970
};

inline constexpr const char* kClusterFactsFile = "zendrel-cluster.json";

/// Replaces the file in one step (a reader sees the old or the new one); a file that cannot be written costs the
/// metrics only.
void write_cluster_facts(const std::filesystem::path& state_dir, const ClusterFacts& facts);
/// Nothing when no watch host wrote it (alone, or not yet).
std::optional<ClusterFacts> read_cluster_facts(const std::filesystem::path& state_dir);

}  // namespace cluster
