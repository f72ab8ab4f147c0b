// Continuous mode: a small head-office question per period, a changes-only turn only when something waits.
#include "app/cli/watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "app/cluster/cluster_facts.h"
#include "app/cluster/cluster_member.h"
#include "app/core/descriptor_limit.h"
#include "app/core/startup.h"
#include "app/core/watch_heartbeat.h"
#include "transfer/database/printable.h"
#include "transfer/shared/clock.h"
#include "transfer/database/text_util.h"
#include "transfer/machine_number.h"
#include "transfer/run/head_office_pool.h"
#include "transfer/run/terminal_pool.h"
#include "transfer/database/event_wait.h"
#include "transfer/watch/change_events.h"
#include "transfer/watch/queued_changes.h"
#include "transfer/watch/retry_backoff.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// A failing terminal's next try is a bare attach on a thread of its own: a terminal that does not answer costs
// its connect timeout there, never in the turn of the others. It joins a turn again once it answers.
class RetryProbes {
public:
    explicit RetryProbes(transfer::ConnectionSettings login) : login_(std::move(login)) {}

    bool running(int terminal) const { return probes_.count(terminal) > 0; }

    void start(int terminal, const std::string& database) {
        transfer::ConnectionSettings settings = login_;
        settings.database = database;
        probes_[terminal] = std::async(std::launch::async, [settings]() -> std::string {
            try {
                transfer::Connection attached(settings);
                return {};
            } catch (const std::exception& error) {
                std::string reason = error.what();
                return reason.empty() ? "the terminal refused the connection" : reason;
            }
        });
    }

    /// The probes that have ended: terminal and the reason it failed (empty when it answered).
    std::map<int, std::string> finished() {
        std::map<int, std::string> done;
        for (auto it = probes_.begin(); it != probes_.end();) {
            if (it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                ++it;
                continue;
            }
            done[it->first] = it->second.get();
            it = probes_.erase(it);
        }
        return done;
    }

private:
    transfer::ConnectionSettings login_;
    std::map<int, std::future<std::string>> probes_;  // a probe still under way is waited for on destruction
};

class Watcher {
public:
    explicit Watcher(WatchSetup setup)
        : setup_(std::move(setup)),
          period_(*setup_.options.watch_seconds),
          backoff_(period_, std::chrono::seconds(setup_.session.settings.watch_retry_cap_seconds)),
          probes_(setup_.session.connections.terminal),
          head_office_pool_(setup_.session.connections.head_office),
          terminal_pool_(static_cast<std::size_t>(setup_.session.settings.kept_terminal_connections),
                         std::chrono::minutes(setup_.session.settings.kept_connection_idle_minutes)),
          codec_(setup_.session.settings.text_encoding) {
        turn_output_ = setup_.output;
        turn_output_.mode = transfer::TransferMode::Changes;
        plan_.program = "zendrel-cli --watch";
        plan_.parallel_terminals = setup_.options.parallel_given ? setup_.options.parallel : kWatchParallelTerminals;
        // Whatever the head office queues after this turn's read is found by the next period's question, at
        // most one period later, so the member queue is not waited for on each turn.
        plan_.wait_for_member_queue = false;
        const core::ClusterSettings& cluster = setup_.session.settings.cluster;
        if (cluster.enabled())
            cluster_ = std::make_unique<cluster::ClusterMember>(
                cluster, cluster::etcd_settings(cluster, setup_.session.connections.cluster_user,
                                                setup_.session.connections.cluster_password));
        // A turn's report tells of the lines lost since the last one.
        plan_.log_lines_lost = [this] {
            bool lost = setup_.log_file.lost_lines() > log_lines_lost_before_;
            log_lines_lost_before_ = setup_.log_file.lost_lines();
            return lost;
        };
    }

    int run() {
        note("watching the change queues every " + std::to_string(period_.count()) + " s" +
                 (cluster_ ? " as " + cluster_->host_name() + ", one of the cluster's hosts" : std::string()),
             false);
        for (Clock::time_point next_poll = Clock::now(); follow_events(), wait_until(next_poll);) {
            next_poll = Clock::now() + period_;
            turn();
            core::mark_watch_round(core::state_dir(setup_.session.config_dir));
            if (cluster_)
                cluster::write_cluster_facts(core::state_dir(setup_.session.config_dir),
                                             {cluster_->host_name(), cluster_->may_start(),
                                              static_cast<long>(cluster_->tills_held()), cluster_->requests(), 0});
            if (setup_.stop.requested()) break;
        }
        return 128 + setup_.stop.reason();
    }

private:
    WatchSetup setup_;
    std::chrono::seconds period_;
    transfer::RetryBackoff backoff_;
    RetryProbes probes_;
    // The turns' head-office connections, kept from one turn to the next: a round of many terminals then opens
    // none, and the first opens at most one per terminal in flight.
    transfer::HeadOfficePool head_office_pool_;
    std::unique_ptr<transfer::EventWait> events_;  // the head office's change event, where its triggers are
    Clock::time_point events_looked_{};
    static constexpr auto kLookForEventsEvery = std::chrono::minutes(1);
    // Several hosts sharing the fleet through etcd: which tills are this host's, and until when it may serve.
    // Declared before the kept attachments, so that they are closed before the lease is given back.
    std::unique_ptr<cluster::ClusterMember> cluster_;
    // Each till's attachment, kept from one of its turns to the next: a turn then starts with one round trip
    // instead of an attach.
    transfer::TerminalPool terminal_pool_;
    std::set<int> served_;  // with cluster_: the list positions this host holds this round
    bool fenced_said_ = false;
    // What a turn is stopped by: the watch's own stop, or the end of the time this host may serve its tills.
    transfer::StopRequest turn_stop_;
    core::HeadlessOptions turn_output_;
    core::RunPlan plan_;
    int log_lines_lost_before_ = 0;
    transfer::TextCodec codec_;
    std::set<int> answered_;  // failing terminals whose probe answered: they join the next turn
    std::map<std::string, Clock::time_point> looked_up_;  // queued machine numbers MCH_ITEM lacked, and when
    bool lock_held_noted_ = false;
    static constexpr auto kSayDownEvery = std::chrono::minutes(1);
    Clock::time_point head_office_down_said_{};  // when the head office was last said to be unreachable
    bool log_reopen_failed_ = false;

    std::string readable(const std::string& bytes) const { return transfer::printable(codec_.to_utf8(bytes)); }

    std::string address_of(int terminal) const {
        return readable(setup_.session.terminals.at(static_cast<size_t>(terminal)).address);
    }
    // "127.0.0.1/3051 [0001]": the address the link goes to, and the till it belongs to.
    std::string terminal_named(int terminal) const {
        const transfer::TerminalEntry& entry = setup_.session.terminals.at(static_cast<size_t>(terminal));
        return readable(entry.address) + " [" + readable(std::string(transfer::queue_key_of(entry.machine_number))) +
               "]";
    }

    // One line for standard error and the log file; a problem is shown even with --quiet.
    void note(const std::string& line, bool problem) {
        setup_.log_file.write("zendrel-cli: " + line);
        if (problem || !setup_.options.quiet) std::cerr << "zendrel-cli: " << line << std::endl;
    }

    // False once a stop is requested; it is looked at often, so that a stop while idle ends at once. The head
    // office's change event ends the wait early.
    bool wait_until(Clock::time_point when) {
        constexpr auto kSlice = std::chrono::milliseconds(100);
        for (;;) {
            if (setup_.stop.requested()) return false;
            fence_kept_attachments();
            Clock::time_point now = Clock::now();
            if (now >= when) return true;
            const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::min<Clock::duration>(kSlice, when - now));
            if (!events_) {
                std::this_thread::sleep_for(slice);
            } else if (events_->wait(slice)) {
                return true;
            } else if (events_->lost()) {
                return true;  // said, and the period taken up again, by follow_events
            }
        }
    }

    // A host whose lease is no longer sure holds nothing on its tills: the host that takes them over may attach
    // the moment the lease ends.
    void fence_kept_attachments() {
        if (!cluster_) return;
        for (const cluster::ClusterMember::Note& said : cluster_->take_notes()) note(said.line, said.problem);
        if (cluster_->may_start()) {
            fenced_said_ = false;
            return;
        }
        if (terminal_pool_.kept() > 0) terminal_pool_.close_all();
        served_.clear();
        if (!fenced_said_)
            note("the cluster lease is not sure: no turn starts and no till is held until it is renewed", true);
        fenced_said_ = true;
    }

    std::string database_of(int terminal) const {
        return setup_.session.terminals.at(static_cast<size_t>(terminal)).address + ":" + setup_.path;
    }
    std::string cluster_key_of(int terminal) const {
        return readable(std::string(
            transfer::queue_key_of(setup_.session.terminals.at(static_cast<size_t>(terminal)).machine_number)));
    }

    // The tills of --terminals this host serves this round: all of them alone, its share in a cluster.
    void take_cluster_share() {
        if (!cluster_) return;
        std::vector<cluster::Till> tills;
        std::map<std::string, int> by_key;
        for (int index : setup_.terminals) {
            const transfer::TerminalEntry& entry = setup_.session.terminals.at(static_cast<size_t>(index));
            std::string key = cluster_key_of(index);
            tills.push_back({key, readable(entry.item_text.substr(0, entry.item_text.find(',')))});
            by_key[key] = index;
        }
        std::set<std::string> keys = cluster_->tills_to_serve(tills, [&](const std::string& key) {
            auto found = by_key.find(key);
            if (found != by_key.end()) terminal_pool_.close(database_of(found->second));
        });
        served_.clear();
        for (const std::string& key : keys) served_.insert(by_key.at(key));
    }

    // The turn runs on turn_stop_: a watcher thread passes the watch's stop on, and stops the turn before the
    // cluster lease can end (as a stop does: the row in hand rolls back, what was not sent stays queued).
    core::RunOutcome run_fenced(core::RunAssembly& run) {
        turn_stop_.clear();
        std::atomic<bool> done{false};
        std::atomic<bool> fenced{false};
        std::thread guard([&] {
            while (!done.load()) {
                if (setup_.stop.requested()) {
                    turn_stop_.request(setup_.stop.reason());
                    return;
                }
                if (cluster_ && Clock::now() >= cluster_->serve_until()) {
                    fenced.store(true);  // said after the turn: the log is written from the watch's thread
                    turn_stop_.request(0);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        core::RunOutcome outcome;
        try {
            outcome = run.run(turn_stop_);
        } catch (...) {
            done.store(true);
            guard.join();
            throw;
        }
        done.store(true);
        guard.join();
        if (fenced.load())
            note("the cluster lease was about to end unrenewed: the turn was stopped, its tills go to another host",
                 true);
        return outcome;
    }

    // Each till's latest state in etcd, for the console of any host.
    void record_in_cluster(const transfer::RunRecord& record) {
        if (!cluster_) return;
        const std::string now = transfer::iso8601_text(record.ended_at);
        std::vector<cluster::TillState> states;
        for (const transfer::TerminalRecord& terminal : record.terminals) {
            if (terminal.status != transfer::TerminalRecord::Status::Finished &&
                terminal.status != transfer::TerminalRecord::Status::Failed)
                continue;
            cluster::TillState state;
            state.machine_number = cluster_key_of(terminal.index);
            state.address = terminal.address;
            state.failed = terminal.status == transfer::TerminalRecord::Status::Failed;
            state.reason = terminal.reason;
            state.last_turn = now;
            if (!state.failed) state.last_finished = now;
            states.push_back(std::move(state));
        }
        cluster_->record(states);
    }

    // Where the head office's change-queue triggers are installed (--install-change-events), a queued change is
    // heard the moment it commits: an attachment of its own waits for the event. Without the triggers, or while
    // that attachment is lost, the period alone finds changes; the triggers are looked for once a minute.
    void follow_events() {
        if (events_ && events_->lost()) {
            events_.reset();
            note("the head office's change events are lost; asking every " + std::to_string(period_.count()) +
                     " s until they answer again",
                 true);
        }
        const Clock::time_point now = Clock::now();
        if (events_ || (events_looked_ != Clock::time_point{} && now - events_looked_ < kLookForEventsEvery)) return;
        events_looked_ = now;
        if (!setup_.session.head_office) return;
        try {
            if (!transfer::change_events_installed(*setup_.session.head_office)) return;
            // On the session's own attachment: the head office sees no more attachments from a watch than
            // --parallel + 1.
            events_ = std::make_unique<transfer::EventWait>(*setup_.session.head_office, transfer::kQueueChangedEvent,
                                                            std::chrono::seconds(10));
            note("following the head office's change events: a queued change starts a turn at once", false);
        } catch (const std::exception& error) {
            note("cannot follow the head office's change events: " + readable(error.what()) + "; asking every " +
                     std::to_string(period_.count()) + " s",
                 true);
        }
    }

    // The log stays open for weeks; logrotate renames it under us. Opening its name anew once a period costs one
    // system call and keeps every line in the file people read.
    void follow_log_rotation() {
        try {
            setup_.log_file.reopen();
            log_reopen_failed_ = false;
        } catch (const std::exception& error) {
            if (!log_reopen_failed_) std::cerr << "zendrel-cli: " << error.what() << std::endl;
            log_reopen_failed_ = true;
        }
    }

    // The event request lives on the head-office attachment: it goes first.
    void drop_head_office() {
        events_.reset();
        setup_.session.head_office.reset();
    }

    bool head_office_ready() {
        if (setup_.session.head_office) return true;
        try {
            setup_.session.head_office =
                std::make_unique<transfer::Connection>(setup_.session.connections.head_office);
            note("the head-office database answers again", true);
            head_office_down_said_ = {};
            events_looked_ = {};  // its change events, where installed, are followed again at once
            return true;
        } catch (const std::exception& error) {
            // Said once a minute while it lasts, not every period: the journal keeps room for the rest.
            Clock::time_point now = Clock::now();
            if (head_office_down_said_ == Clock::time_point{} || now - head_office_down_said_ >= kSayDownEvery) {
                note("cannot reach the head-office database: " + readable(error.what()), true);
                head_office_down_said_ = now;
            }
            return false;
        }
    }

    void turn() {
        follow_log_rotation();
        if (!head_office_ready()) return;
        transfer::QueuedChanges queued;
        try {
            queued = transfer::queued_changes(*setup_.session.head_office);
        } catch (const std::exception& error) {
            note("cannot read the change queues: " + readable(error.what()), true);
            // A lost link is opened afresh next period; any other failure is the question's own.
            if (!setup_.session.head_office->ping()) drop_head_office();
            return;
        }
        take_probe_results();
        take_new_terminals(queued);
        take_cluster_share();
        std::set<int> terminals;
        std::set<int> categories;
        choose(queued, terminals, categories);
        if (terminals.empty()) return;
        if (cluster_ && !cluster_->may_start()) return;

        std::unique_ptr<core::RunLock> lock;
        try {
            lock = setup_.take_lock();
            lock_held_noted_ = false;
        } catch (const core::RunLockHeld& held) {
            if (!lock_held_noted_) note(std::string(held.what()) + "; waiting for the next period", true);
            lock_held_noted_ = true;
            return;
        } catch (const std::exception& error) {
            note(error.what(), true);
            return;
        }
        core::HeadlessOutput output(setup_.session.terminals, terminals, categories, turn_output_, setup_.path,
                                    setup_.log_file);
        core::RunAssembly run(setup_.session.settings, setup_.session.connections,
                              core::state_dir(setup_.session.config_dir), plan_, *setup_.session.head_office, output,
                              setup_.keep);
        run.share_head_office(head_office_pool_);
        run.keep_terminals(terminal_pool_);
        core::RunOutcome outcome = run_fenced(run);
        lock.reset();
        setup_.report(outcome);
        output.print_summary(outcome.record);
        settle(outcome.record);
        record_in_cluster(outcome.record);
        if (outcome.head_office_lost) drop_head_office();
    }

    // The terminals with queued entries that --terminals allows and that are not backing off, and the union of
    // their queued categories that --categories allows: one turn sends one set of categories. A failing
    // terminal whose pause is over gets its probe instead.
    void choose(const transfer::QueuedChanges& queued, std::set<int>& terminals, std::set<int>& categories) {
        Clock::time_point now = Clock::now();
        for (int index : setup_.terminals) {
            if (cluster_ && !served_.count(index)) continue;  // another host's till this round
            const transfer::TerminalEntry& entry = setup_.session.terminals.at(static_cast<size_t>(index));
            auto found = queued.find(std::string(transfer::queue_key_of(entry.machine_number)));
            if (found == queued.end()) continue;
            std::set<int> wanted;
            for (int category : found->second)
                if (setup_.categories.count(category)) wanted.insert(category);
            if (wanted.empty()) continue;
            if (backoff_.failing(index) && !answered_.count(index)) {
                if (backoff_.due(index, now) && !probes_.running(index))
                    probes_.start(index, entry.address + ":" + setup_.path);
                continue;
            }
            terminals.insert(index);
            categories.insert(wanted.begin(), wanted.end());
        }
    }

    // A terminal added to MCH_ITEM while the watch runs first shows as a machine number with queued entries that
    // the list lacks. The list is then read again and the new terminals join at its end, so the positions of the
    // known ones, which their back-off is kept by, stay as they are. Only "--terminals all" takes them: a list of
    // machine numbers was checked against MCH_ITEM at start. A machine number that MCH_ITEM does not hold (yet) is
    // looked up again at most once a minute, not every period.
    void take_new_terminals(const transfer::QueuedChanges& queued) {
        if (setup_.options.terminals != "all" || setup_.options.local) return;
        std::vector<transfer::TerminalEntry>& known = setup_.session.terminals;
        auto listed = [&](std::string_view machine_number) {
            return std::any_of(known.begin(), known.end(), [&](const transfer::TerminalEntry& entry) {
                return transfer::queue_key_of(entry.machine_number) == machine_number;
            });
        };
        constexpr auto kLookUpAgainAfter = std::chrono::minutes(1);
        Clock::time_point now_time = Clock::now();
        for (auto it = looked_up_.begin(); it != looked_up_.end();)  // their entries are gone
            it = queued.count(it->first) ? std::next(it) : looked_up_.erase(it);
        bool unknown = false;
        for (const auto& [machine_number, categories] : queued) {
            if (listed(machine_number)) continue;
            auto [last, first_time] = looked_up_.emplace(machine_number, now_time);
            if (first_time || now_time - last->second >= kLookUpAgainAfter) {
                last->second = now_time;
                unknown = true;
            }
        }
        if (!unknown) return;
        std::vector<transfer::TerminalEntry> now;
        try {
            now = core::machine_table(*setup_.session.head_office);
        } catch (const std::exception& error) {
            note("cannot read the terminal list MCH_ITEM again: " + readable(error.what()), true);
            return;
        }
        for (transfer::TerminalEntry& entry : now) {
            if (listed(transfer::queue_key_of(entry.machine_number))) continue;
            known.push_back(std::move(entry));
            int index = static_cast<int>(known.size() - 1);
            setup_.terminals.insert(index);
            note(address_of(index) + " [" +
                     readable(std::string(transfer::queue_key_of(known.back().machine_number))) +
                     "]: new in MCH_ITEM, served from now on",
                 false);
        }
    }

    void take_probe_results() {
        for (const auto& [index, reason] : probes_.finished()) {
            if (reason.empty()) {
                answered_.insert(index);
                continue;
            }
            auto pause = backoff_.failed(index, Clock::now());
            note(terminal_named(index) + ": try " + std::to_string(backoff_.failures(index)) + " failed (" +
                     readable(reason) + "); next try in " + std::to_string(pause.count()) + " s",
                 true);
        }
    }

    void settle(const transfer::RunRecord& record) {
        for (const transfer::TerminalRecord& terminal : record.terminals) {
            answered_.erase(terminal.index);
            if (terminal.status == transfer::TerminalRecord::Status::Finished) {
                backoff_.succeeded(terminal.index);
            } else if (terminal.status == transfer::TerminalRecord::Status::Failed) {
                auto pause = backoff_.failed(terminal.index, Clock::now());
                note(terminal.address + " [" + terminal.machine_number + "]: next try in " +
                         std::to_string(pause.count()) + " s",
                     true);
            }
        }
    }
};

}  // namespace

int watch(WatchSetup setup) {
    // Each kept terminal attachment and each head-office connection in flight is a descriptor.
    core::raise_descriptor_limit();
    return Watcher(std::move(setup)).run();
}

}  // namespace cli
