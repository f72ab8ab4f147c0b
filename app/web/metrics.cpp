/*
 * Builds the Prometheus text answer for one scrape. Gauges come straight from the arguments of
 * each call, while the counters and the turn-duration histogram live in the object and grow from
 * the run history. text() first writes the families that come from its arguments, without the
 * lock. It then takes mutex_, calls take_new_runs() to fold in runs and turns recorded since the
 * previous scrape (tracked by last_run_ and last_turn_), and writes the counters. Label values
 * taken from outside go through label_value(), so quotes, backslashes and line ends cannot break
 * the format.
 */
#include "app/web/metrics.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "transfer/category_table.h"
#include "transfer/watch/queue_backlog.h"

#ifndef ZENDREL_VERSION
// Used as the version label of zendrel_build_info when the build defines no version of its own.
#define ZENDREL_VERSION "unknown"
#endif

namespace web {
namespace {

// Upper bounds of the turn-duration buckets, in seconds and ascending; duration_buckets_ keeps one
// counter per bound, in the same order.
const std::vector<double> kDurationBounds = {0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600, 1800};

// Maps a run's exit status to its outcome label. Statuses above 128 are read as 128 plus a signal,
// the shape serve() returns after a stop, so 130 gives "interrupted" while 3 gives "other".
std::string outcome_of(int exit_status) {
    switch (exit_status) {
        case 0: return "ok";
        case 1: return "terminal_failed";
        case 2: return "startup_error";
        case 4: return "out_of_sync";
        default: return exit_status > 128 ? "interrupted" : "other";
    }
}

// "2026-12-17T14:03:07+08:00" as seconds since 1970.
long long epoch_of(const std::string& iso) {
    // Zero-initialised, so the fields sscanf does not fill stay zero.
    std::tm moment{};
    int offset_hours = 0, offset_minutes = 0;
    char sign = '+';
    // Fewer than six fields means no full date and time, and 0 is returned. A missing zone leaves
    // sign at '+' and the offset at zero, so the time is taken as UTC.
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &moment.tm_year, &moment.tm_mon,
                    &moment.tm_mday, &moment.tm_hour, &moment.tm_min, &moment.tm_sec, &sign, &offset_hours,
                    &offset_minutes) < 6)
        return 0;
    moment.tm_year -= 1900;
    moment.tm_mon -= 1;
    // Local time minus its offset is UTC: "+08:00" gives 28800 s to subtract, while "-05:30" gives
    // -19800 s, which adds five and a half hours.
    long long offset = (offset_hours * 3600LL + offset_minutes * 60LL) * (sign == '-' ? -1 : 1);
    // timegm reads the fields as UTC, so the host's own time zone plays no part.
    return static_cast<long long>(timegm(&moment)) - offset;
}

}  // namespace

// Escapes one character at a time: the text a"b becomes a\"b, and a line end becomes the two
// characters backslash and n.
std::string label_value(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"')
            escaped += std::string("\\") + c;
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

void Metrics::take_new_runs() {
    // Sized on first use, so text() can index every bucket even before any turn has been seen.
    if (duration_buckets_.empty()) duration_buckets_.assign(kDurationBounds.size(), 0);
    // last_run_ ends as the id of the last run returned, so the next scrape asks only for runs
    // after it.
    for (const core::HistoryRun& run : core::read_runs_after(state_dir_, last_run_)) {
        last_run_ = run.id;
        // A (purpose, outcome) key seen for the first time starts at zero through operator[].
        ++runs_[{run.purpose, outcome_of(run.exit_status)}];
    }
    // Only transfers have turns; each is looked at once, one at a time.
    last_turn_ = core::for_turns_after(state_dir_, last_turn_, [this](const core::HistoryTurn& turn) {
        // Skipped turns add neither to the histogram nor to the row counts.
        if (turn.status == "skipped") return;
        ++durations_;
        duration_sum_ += turn.seconds;
        // Buckets are cumulative: a 3 s turn counts under 5, 10 and every larger bound, but not
        // under 0.5, 1 or 2. A turn longer than 1800 s shows only in +Inf.
        for (size_t i = 0; i < kDurationBounds.size(); ++i)
            if (turn.seconds <= kDurationBounds[i]) ++duration_buckets_[i];
        // Parsed without exceptions: bad JSON becomes a discarded value, which is not an array, so
        // its rows are skipped while the turn's duration stays counted.
        nlohmann::json categories = nlohmann::json::parse(turn.categories, nullptr, false);
        if (!categories.is_array()) return;
        for (const auto& category : categories) {
            // Turns written before the history took the report's shape keep their counts beside the number.
            const nlohmann::json& rows = category.contains("rows") ? category["rows"] : category;
            for (const char* outcome : {"sent", "refused", "skipped"})
                rows_[{category.value("category", -1), outcome}] += rows.value(outcome, 0L);
        }
    });
}

std::string Metrics::text(const std::vector<core::TerminalStatus>& statuses,
                          const std::map<std::string, core::HistoryVerification>& verifications, const Facts& facts,
                          const ClusterPart* cluster) {
    std::ostringstream out;
    out << "# HELP zendrel_build_info The running program's version.\n# TYPE zendrel_build_info gauge\n"
        << "zendrel_build_info{version=\"" << label_value(ZENDREL_VERSION) << "\"} 1\n";
    out << "# HELP zendrel_head_office_up 1 when the console's last question to the head office was answered.\n"
           "# TYPE zendrel_head_office_up gauge\n"
        << "zendrel_head_office_up " << (facts.head_office_up ? 1 : 0) << "\n";
    // The watch-round gauge and the cluster families appear only when their data is given; when it
    // is absent, the whole family is left out rather than shown as zero.
    if (facts.watch_round)
        out << "# HELP zendrel_watch_last_round_timestamp_seconds When continuous mode last looked at the change "
               "queues.\n# TYPE zendrel_watch_last_round_timestamp_seconds gauge\n"
            << "zendrel_watch_last_round_timestamp_seconds " << *facts.watch_round << "\n";
    if (cluster) {
        out << "# HELP zendrel_cluster_hosts_live Watch hosts holding a lease in the cluster.\n"
               "# TYPE zendrel_cluster_hosts_live gauge\n"
            << "zendrel_cluster_hosts_live " << cluster->hosts.size() << "\n"
            << "# HELP zendrel_cluster_host_tills Tills each live host serves.\n# TYPE zendrel_cluster_host_tills gauge\n";
        // One sample per live host, whose value is the number of tills listed for it.
        for (const auto& [host, tills] : cluster->hosts)
            out << "zendrel_cluster_host_tills{host=\"" << label_value(host) << "\"} " << tills.size() << "\n";
    }
    if (cluster && cluster->own) {
        const cluster::ClusterFacts& own = *cluster->own;
        // Built once, so the four own-host families carry the same host label.
        const std::string host = "{host=\"" + label_value(own.host) + "\"}";
        out << "# HELP zendrel_cluster_lease_sure 1 while this host's watch may start turns (its lease is renewed).\n"
               "# TYPE zendrel_cluster_lease_sure gauge\n"
            << "zendrel_cluster_lease_sure" << host << " " << (own.lease_sure ? 1 : 0) << "\n"
            << "# HELP zendrel_cluster_tills_held Tills this host's watch served at its last round.\n"
               "# TYPE zendrel_cluster_tills_held gauge\n"
            << "zendrel_cluster_tills_held" << host << " " << own.tills_held << "\n"
            << "# HELP zendrel_cluster_etcd_requests_total Requests this host's watch sent to etcd since it started.\n"
               "# TYPE zendrel_cluster_etcd_requests_total counter\n"
            << "zendrel_cluster_etcd_requests_total" << host << " " << own.etcd_requests << "\n"
            << "# HELP zendrel_cluster_facts_timestamp_seconds When this host's watch last told of its place.\n"
               "# TYPE zendrel_cluster_facts_timestamp_seconds gauge\n"
            << "zendrel_cluster_facts_timestamp_seconds" << host << " " << own.written_at << "\n";
    }
    out << "# HELP zendrel_terminal_last_finished_timestamp_seconds End of the terminal's last finished turn.\n"
           "# TYPE zendrel_terminal_last_finished_timestamp_seconds gauge\n";
    // Terminals with no finished turn get no sample; a run_ended that epoch_of cannot read is
    // shown as 0.
    for (const core::TerminalStatus& status : statuses)
        if (status.history.last_finished)
            out << "zendrel_terminal_last_finished_timestamp_seconds{machine_number=\""
                << label_value(status.machine_number.text()) << "\"} " << epoch_of(status.history.last_finished->run_ended)
                << "\n";
    out << "# HELP zendrel_terminal_failing 1 when the terminal's last turn failed.\n"
           "# TYPE zendrel_terminal_failing gauge\n";
    for (const core::TerminalStatus& status : statuses)
        out << "zendrel_terminal_failing{machine_number=\"" << label_value(status.machine_number.text()) << "\"} "
            << (status.history.last_failure ? 1 : 0) << "\n";
    out << "# HELP zendrel_terminal_queue_entries Change-queue entries waiting for the terminal.\n"
           "# TYPE zendrel_terminal_queue_entries gauge\n";
    // With the head office down, no sample is written for any terminal or queue, only the HELP and
    // TYPE lines.
    for (const core::TerminalStatus& status : statuses)
        for (const transfer::ChangeQueue& queue : transfer::change_queues())
            if (facts.head_office_up)
            out << "zendrel_terminal_queue_entries{machine_number=\"" << label_value(status.machine_number.text())
                << "\",queue=\"" << queue.table << "\"} " << status.backlog.in(queue.table) << "\n";
    out << "# HELP zendrel_terminal_verification_differences Rows missing, extra or different at the terminal's "
           "last verification.\n"
           "# TYPE zendrel_terminal_verification_differences gauge\n";
    // Sums missing, extra and different over all tables: [{missing:2},{extra:1,different:3}] gives
    // 6. Unparsable text or absent fields give 0 for that terminal rather than dropping its
    // sample.
    for (const auto& [machine_number, verification] : verifications) {
        long differences = 0;
        nlohmann::json tables = nlohmann::json::parse(verification.differences, nullptr, false);
        if (tables.is_array())
            for (const auto& table : tables)
                differences += table.value("missing", 0L) + table.value("extra", 0L) + table.value("different", 0L);
        out << "zendrel_terminal_verification_differences{machine_number=\"" << label_value(machine_number)
            << "\"} " << differences << "\n";
    }

    // Only the counters and take_new_runs() need the lock; everything above reads the arguments
    // alone, so concurrent scrapes overlap up to here.
    std::lock_guard<std::mutex> guard(mutex_);
    // Called under the lock, as take_new_runs() requires, and before any counter is written, so
    // the counters below include what the history added since the last scrape.
    take_new_runs();
    out << "# HELP zendrel_runs_total Runs by purpose and outcome.\n# TYPE zendrel_runs_total counter\n";
    for (const auto& [key, count] : runs_)
        out << "zendrel_runs_total{purpose=\"" << key.first << "\",outcome=\"" << key.second << "\"} " << count
            << "\n";
    out << "# HELP zendrel_rows_total Rows of transfers by data category and outcome.\n"
           "# TYPE zendrel_rows_total counter\n";
    for (const auto& [key, count] : rows_)
        out << "zendrel_rows_total{category=\"" << key.first << "\",outcome=\"" << key.second << "\"} " << count
            << "\n";
    out << "# HELP zendrel_turn_duration_seconds Duration of terminals' transfer turns.\n"
           "# TYPE zendrel_turn_duration_seconds histogram\n";
    for (size_t i = 0; i < kDurationBounds.size(); ++i)
        out << "zendrel_turn_duration_seconds_bucket{le=\"" << kDurationBounds[i] << "\"} " << duration_buckets_[i]
            << "\n";
    // +Inf and _count both equal the number of non-skipped turns, since every such turn falls
    // under +Inf.
    out << "zendrel_turn_duration_seconds_bucket{le=\"+Inf\"} " << durations_ << "\n"
        << "zendrel_turn_duration_seconds_sum " << duration_sum_ << "\n"
        << "zendrel_turn_duration_seconds_count " << durations_ << "\n";
    out << "# HELP zendrel_console_head_office_reads_total Backlog statements the console sent to the head office.\n"
           "# TYPE zendrel_console_head_office_reads_total counter\n"
        << "zendrel_console_head_office_reads_total " << facts.backlog_reads << "\n";
    return out.str();
}

}  // namespace web
