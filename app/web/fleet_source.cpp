/*
 * Caches what the console reads at the head office behind one mutex. refresh, run with it held,
 * rereads the stale parts over a lazily opened connection. snapshot copies the caches under the
 * lock, then joins them with the run history and any cluster view outside it. The codec has its
 * own mutex, so readable works during a refresh.
 */
#include "app/web/fleet_source.h"

#include "app/core/startup.h"
#include "transfer/database/text_util.h"
#include "transfer/database/printable.h"

namespace web {
namespace {

constexpr auto kBacklogFresh = std::chrono::seconds(1);
constexpr auto kTerminalsFresh = std::chrono::minutes(1);

}  // namespace

FleetSource::FleetSource(transfer::ConnectionSettings head_office, std::vector<transfer::TerminalEntry> terminals,
                         std::filesystem::path state_dir)
    : settings_(std::move(head_office)),
      state_dir_(std::move(state_dir)),
      codec_(settings_.text_encoding),
      terminals_(std::move(terminals)),
      // A list start-up could not read (the head office did not answer) is asked for at the first look.
      terminals_read_(terminals_.empty() ? Clock::time_point{} : Clock::now()) {}

FleetSource::~FleetSource() = default;

transfer::Connection& FleetSource::connection() {
    // Opened on first use, and again after refresh drops a connection that fails its ping.
    if (!head_office_) head_office_ = std::make_unique<transfer::Connection>(settings_);
    return *head_office_;
}

void FleetSource::refresh() {
    Clock::time_point now = Clock::now();
    // A zero backlog_read_ means never read, so the first call always reads; later calls within a
    // second keep the caches.
    if (backlog_read_ != Clock::time_point{} && now - backlog_read_ < kBacklogFresh) return;
    // Counted as read even when it fails: a head office that does not answer is asked once a second, no more.
    backlog_read_ = now;
    try {
        // If the list read throws, the backlog is not read this time either.
        if (now - terminals_read_ >= kTerminalsFresh) {
            terminals_ = core::machine_table(connection());
            terminals_read_ = now;
        }
        // Counted before the statement, so a failing read still counts.
        ++backlog_reads_;
        backlog_ = transfer::read_queue_backlog(connection());
        backlog_problem_.clear();
    } catch (const std::exception& error) {
        backlog_problem_ = "the head office cannot be read: " + readable(error.what());
        // The cached backlog keeps its last figures; the connection is dropped only when it fails
        // a ping.
        if (head_office_ && !head_office_->ping()) head_office_.reset();
    }
}

std::vector<transfer::TerminalEntry> FleetSource::terminals() {
    std::lock_guard<std::mutex> guard(mutex_);
    refresh();
    return terminals_;
}

FleetSnapshot FleetSource::snapshot() {
    FleetSnapshot fleet;
    std::vector<transfer::TerminalEntry> terminals;
    std::map<std::string, transfer::QueueBacklog, std::less<>> backlog;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        refresh();
        backlog = backlog_;
        terminals = terminals_;
        fleet.problem = backlog_problem_;
        fleet.backlog_known = backlog_problem_.empty();
    }
    const transfer::TextCodec codec = this->codec();
    // Built outside the lock, so other pages do not wait while the history is read.
    fleet.statuses = core::terminal_statuses(backlog, codec, terminals, state_dir_, fleet.history_problem);
    if (cluster_) {
        std::string cluster_problem;
        cluster::ClusterView view = cluster_->view(cluster_problem);
        cluster::merge_cluster_view(fleet.statuses, view, cluster_->host_name());
        fleet.hosts = cluster::tills_by_host(view);
        fleet.clustered = true;
        // Problems are joined with "; ", so a failing head office and cluster read appear as one
        // text.
        if (!cluster_problem.empty()) fleet.problem += (fleet.problem.empty() ? "" : "; ") + cluster_problem;
    }
    if (!fleet.history_problem.empty())
        fleet.problem += (fleet.problem.empty() ? "" : "; ") + std::string("the run history cannot be read: ") +
                         fleet.history_problem;
    return fleet;
}

transfer::TextCodec FleetSource::codec() const {
    std::lock_guard<std::mutex> guard(codec_mutex_);
    return codec_;
}

std::string FleetSource::readable(const std::string& bytes) const {
    std::lock_guard<std::mutex> guard(codec_mutex_);
    return transfer::printable(codec_.to_utf8(bytes));
}

long FleetSource::backlog_reads() {
    std::lock_guard<std::mutex> guard(mutex_);
    return backlog_reads_;
}

}  // namespace web
