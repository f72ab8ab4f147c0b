#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/settings.h"
#include "app/cluster/cluster_reader.h"
#include "app/core/terminal_status.h"
#include "transfer/database/connection.h"

namespace web {

/// The fleet at one moment: where each terminal of the list stands, in the list's order.
struct FleetSnapshot {
    std::vector<core::TerminalStatus> statuses;
    bool backlog_known = true;  ///< false while the head office cannot be read
    std::string problem;        ///< why the head office or the history could not be read, else empty
    std::string history_problem;  ///< why the run history could not be read, else empty
    /// Several hosts sharing the fleet: each live host with the machine numbers it serves (empty when alone).
    std::map<std::string, std::vector<std::string>> hosts;
    bool clustered = false;
};

/// What the console reads at the head office, shared by every page and scraper: the terminal list (MCH_ITEM,
/// read again at most once a minute) and the change queues' backlog (one statement, taken again at most once a
/// second however many pages ask). Its own head-office connection, opened again after a loss; it never touches
/// a terminal. Pages ask on the server's threads: one mutex guards the connection and both caches.
class FleetSource {
public:
    FleetSource(transfer::ConnectionSettings head_office, std::vector<transfer::TerminalEntry> terminals,
                std::filesystem::path state_dir);
    ~FleetSource();

    /// Every terminal of MCH_ITEM (database bytes), in machine-number order.
    std::vector<transfer::TerminalEntry> terminals();
    /// Where every terminal stands (history read now, backlog at most a second old); what could not be read is
    /// said in the snapshot's problem and the rest shown as far as known.
    FleetSnapshot snapshot();
    /// Database bytes as people read them.
    std::string readable(const std::string& bytes) const;
    /// A copy of the database text codec, for a reader on another thread.
    transfer::TextCodec codec() const;
    /// Several hosts sharing the fleet through etcd: the snapshot shows every till's owner host and the latest
    /// state of the tills the other hosts serve. Called once, before the console serves.
    void follow_cluster(std::unique_ptr<cluster::ClusterReader> reader) { cluster_ = std::move(reader); }
    cluster::ClusterReader* cluster() const { return cluster_.get(); }
    /// Backlog statements sent to the head office since start (for /metrics and the tests).
    long backlog_reads();
    const std::filesystem::path& state_dir() const { return state_dir_; }

private:
    using Clock = std::chrono::steady_clock;
    transfer::ConnectionSettings settings_;
    std::filesystem::path state_dir_;
    transfer::TextCodec codec_;  // one thread at a time: guarded by codec_mutex_
    mutable std::mutex codec_mutex_;
    std::mutex mutex_;
    std::unique_ptr<transfer::Connection> head_office_;
    std::vector<transfer::TerminalEntry> terminals_;
    Clock::time_point terminals_read_;
    std::map<std::string, transfer::QueueBacklog, std::less<>> backlog_;
    Clock::time_point backlog_read_{};
    std::string backlog_problem_;
    long backlog_reads_ = 0;
    std::unique_ptr<cluster::ClusterReader> cluster_;  // thread-safe itself; set before the console serves

    transfer::Connection& connection();  // with mutex_ held
    void refresh();                      // with mutex_ held
};

}  // namespace web
