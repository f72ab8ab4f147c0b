#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cluster/cluster_facts.h"
#include "app/core/run_reports.h"
#include "app/core/terminal_status.h"

namespace web {

/// /metrics in the Prometheus text format. Per terminal (gauges): its last finished turn, failing or not, the
/// entries waiting per queue, the differences its last verification found. Counters that only grow while the
/// console runs: runs by purpose and outcome, rows by category and outcome, and a histogram of turn durations,
/// taken from the runs and turns the history holds (those kept when the console started, then each new one
/// once); a report is never read whole for them.
/// Scrapes come in on the server's threads: one mutex guards the counters.
class Metrics {
public:
    explicit Metrics(std::filesystem::path state_dir) : state_dir_(std::move(state_dir)) {}

    /// What a scrape tells besides the terminals' statuses.
    struct Facts {
        long backlog_reads = 0;          ///< head-office statements the console sent
        bool head_office_up = true;      ///< the console's last question to the head office was answered
        std::optional<long long> watch_round;  ///< when continuous mode last finished a round (seconds since 1970)
    };
    /// Several hosts sharing the fleet: the tills each live host serves, and this host's watch as it last told of
    /// itself.
    struct ClusterPart {
        std::map<std::string, std::vector<std::string>> hosts;
        std::optional<cluster::ClusterFacts> own;
    };

    /// The whole text for one scrape. Queue counts are left out while the head office cannot be read: the last
    /// ones known would pass for current.
    std::string text(const std::vector<core::TerminalStatus>& statuses,
                     const std::map<std::string, core::HistoryVerification>& verifications, const Facts& facts,
                     const ClusterPart* cluster = nullptr);

private:
    std::filesystem::path state_dir_;
    std::mutex mutex_;
    std::int64_t last_run_ = 0;
    std::int64_t last_turn_ = 0;
    std::map<std::pair<std::string, std::string>, long> runs_;      // purpose, outcome
    std::map<std::pair<int, std::string>, long> rows_;              // category, outcome
    std::vector<long> duration_buckets_;
    long durations_ = 0;
    double duration_sum_ = 0;

    void take_new_runs();  // with mutex_ held
};

/// A label value as the format wants it: backslash, quote and line end escaped.
std::string label_value(const std::string& text);

}  // namespace web
