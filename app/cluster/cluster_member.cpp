/*
 * Keeps this host's membership of an etcd cluster and decides which tills it serves each round.
 * The constructor starts a keeper thread that grants a lease, registers the host name under the
 * hosts prefix, renews the lease every third of its time, and joins anew when etcd says the lease
 * ended. The destructor stops that thread, and the thread revokes the lease on its way out. The
 * round's caller claims and releases tills through owner keys bound to the lease with
 * tills_to_serve, and writes till states with record. These calls use a second etcd client, so
 * they never share one with the keeper. mutex_ guards the lease and its renewal time, which both
 * threads read.
 */
#include "app/cluster/cluster_member.h"

#include <unistd.h>

#include "transfer/shared/clock.h"

namespace cluster {
namespace {

// How often the lease is renewed: three times in its time, so one lost renewal costs nothing.
std::chrono::milliseconds renew_every(std::chrono::milliseconds lease) { return lease / 3; }
// Pause after a renewal request that failed outright, before it is tried again.
constexpr auto kRetryRenewalAfter = std::chrono::milliseconds(500);
// An unchanged till state is still written again once this much time has passed since its last
// write.
constexpr auto kRewriteStateAfter = std::chrono::minutes(1);

}  // namespace

EtcdSettings etcd_settings(const core::ClusterSettings& settings, const std::string& user,
                           const std::string& password) {
    EtcdSettings etcd;
    etcd.endpoints = settings.endpoints;
    etcd.user = user;
    etcd.password = password;
    etcd.ca_file = settings.ca_file;
    etcd.cert_file = settings.cert_file;
    etcd.key_file = settings.key_file;
    // A request to a member without a leader waits; the next member is asked well within a renewal's time.
    etcd.timeout = std::min(std::chrono::milliseconds(1500),
                            std::chrono::milliseconds(std::chrono::seconds(settings.lease_seconds)) / 6);
    return etcd;
}

ClusterView read_cluster_view(EtcdClient& etcd, const ClusterKeys& keys, bool with_tills) {
    // The results come back in the order of the prefixes: found[0] holds hosts, found[1] owners,
    // and found[2] tills, only when asked. Stripping the prefix leaves the host name or the till's
    // machine number.
    std::vector<std::string> prefixes = {keys.hosts(), keys.owners()};
    if (with_tills) prefixes.push_back(keys.tills());
    std::vector<std::vector<KeyValue>> found = etcd.range_prefixes(prefixes);
    ClusterView view;
    for (const KeyValue& host : found[0]) view.hosts.insert(host.key.substr(keys.hosts().size()));
    for (const KeyValue& owner : found[1]) view.owners[owner.key.substr(keys.owners().size())] = owner.value;
    if (with_tills)
        for (const KeyValue& till : found[2]) {
            // A till value that is not a JSON object is left out of the view.
            nlohmann::json state = nlohmann::json::parse(till.value, nullptr, false);
            if (state.is_object()) view.tills[till.key.substr(keys.tills().size())] = std::move(state);
        }
    return view;
}

ClusterMember::ClusterMember(core::ClusterSettings settings, EtcdSettings etcd)
    : settings_(std::move(settings)),
      keys_{settings_.prefix},
      lease_time_(std::chrono::seconds(settings_.lease_seconds)),
      keeper_etcd_(etcd),
      rounds_etcd_(etcd) {
    // The thread starts joining at once. No till is served until it has a lease.
    keeper_ = std::thread([this] { keep_lease(); });
}

ClusterMember::~ClusterMember() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // leaving_ is set under the mutex so that every wait predicate in keep_lease sees it.
        // join() then waits until the lease has been revoked.
        leaving_ = true;
    }
    wake_.notify_all();
    keeper_.join();
}

void ClusterMember::note(const std::string& line, bool problem) {
    std::lock_guard<std::mutex> guard(notes_mutex_);
    // notes_ has a mutex of its own, so the keeper can add a note while it holds mutex_.
    notes_.push_back({line, problem});
}

std::vector<ClusterMember::Note> ClusterMember::take_notes() {
    std::lock_guard<std::mutex> guard(notes_mutex_);
    std::vector<Note> taken;
    // Swapping empties the list, so each note is taken exactly once.
    taken.swap(notes_);
    return taken;
}

std::int64_t ClusterMember::lease() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lease_;
}

bool ClusterMember::may_start() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns may start only in the first half of the lease after the last renewal. With a 30 s
    // lease renewed at t, that is until t+15 s. serve_until gives t+22.5 s, and renewals fall due
    // every 10 s.
    return lease_ != 0 && Clock::now() < renewed_at_ + lease_time_ / 2;
}

Clock::time_point ClusterMember::serve_until() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lease_ == 0) return Clock::time_point{};
    return renewed_at_ + lease_time_ * 3 / 4;
}

// The keeper's count is copied into an atomic after each of its requests, because keeper_etcd_
// belongs to the other thread.
long ClusterMember::requests() const { return keeper_requests_.load() + rounds_etcd_.requests(); }

std::size_t ClusterMember::tills_held() const { return held_count_.load(); }

bool ClusterMember::join() {
    // The time is read before the grant is sent, so renewed_at_ is never later than the moment
    // etcd starts the lease.
    const Clock::time_point sent = Clock::now();
    std::int64_t lease = keeper_etcd_.grant_lease(std::chrono::duration_cast<std::chrono::seconds>(lease_time_));
    nlohmann::json about = {{"host", settings_.host_name},
                            {"pid", ::getpid()},
                            {"since", transfer::iso8601_text(std::chrono::system_clock::now())}};
    // Created, never overwritten: two processes under one name would serve the same tills.
    if (!keeper_etcd_.put_if(keys_.hosts() + settings_.host_name, "", about.dump(), lease)) {
        // The fresh lease is revoked so that nothing is left bound to it.
        keeper_etcd_.revoke_lease(lease);
        throw EtcdError("the name " + settings_.host_name +
                        " is held in etcd by another live host, or by this host's previous run until its lease ends; "
                        "each host needs its own [cluster] HostName");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lease_ = lease;
    renewed_at_ = sent;
    return true;
}

// The keeper's thread: joins, renews the lease three times in its time, and joins anew when etcd says it ended.
void ClusterMember::keep_lease() {
    // Holds the last problem reported, so a failure that repeats on every pass is noted only once.
    std::string problem_said;
    auto say_problem = [&](const std::string& line) {
        if (line != problem_said) note(line, true);
        problem_said = line;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    while (!leaving_) {
        if (lease_ == 0) {
            lock.unlock();
            try {
                join();
                // The join is flagged as a problem only when it ends a problem that was reported
                // before.
                note("joined the cluster as " + settings_.host_name + " (lease " +
                         std::to_string(settings_.lease_seconds) + " s)",
                     !problem_said.empty());
                problem_said.clear();
            } catch (const std::exception& error) {
                say_problem(std::string("cannot join the cluster: ") + error.what() +
                            "; serving no till until it answers");
            }
            keeper_requests_.store(keeper_etcd_.requests());
            lock.lock();
            // After a failed join it waits a second before trying again, unless the host is
            // leaving.
            if (lease_ == 0) wake_.wait_for(lock, std::chrono::seconds(1), [this] { return leaving_; });
            continue;
        }
        const Clock::time_point due = renewed_at_ + renew_every(lease_time_);
        if (wake_.wait_until(lock, due, [this] { return leaving_; })) break;
        // The lease is copied so that the request runs without holding the mutex.
        const std::int64_t lease = lease_;
        lock.unlock();
        const Clock::time_point sent = Clock::now();
        // -1 marks a request that threw. keep_alive returns a positive value when renewed and 0
        // when etcd says the lease has ended.
        std::chrono::seconds left{-1};
        try {
            left = keeper_etcd_.keep_alive(lease);
        } catch (const std::exception& error) {
            say_problem(std::string("cannot renew the cluster lease: ") + error.what() +
                        "; no turn starts once half of it has passed");
        }
        keeper_requests_.store(keeper_etcd_.requests());
        lock.lock();
        if (left.count() > 0) {
            renewed_at_ = sent;
            if (!problem_said.empty()) note("the cluster lease is renewed again", true);
            problem_said.clear();
        } else if (left.count() == 0) {
            // Clearing the lease makes the next pass join again and stops may_start at once.
            lease_ = 0;
            say_problem("the cluster lease of " + settings_.host_name +
                        " ended (its tills went to the other hosts); joining again");
        } else {
            wake_.wait_for(lock, kRetryRenewalAfter, [this] { return leaving_; });
            // the next pass retries at once: renewed_at_ is unchanged, so it is due
        }
    }
    // On leaving, the lease is cleared under the mutex and revoked after unlocking.
    const std::int64_t lease = lease_;
    lease_ = 0;
    lock.unlock();
    if (lease != 0) {
        try {
            keeper_etcd_.revoke_lease(lease);
        } catch (const std::exception&) {
            // It runs out by itself within its time; the others take the tills then.
        }
    }
}

// For each till, owner_of picks the wanted host from the live hosts and the pins. If this host
// holds the till and is wanted, it serves it. If it holds the till but is not wanted, it lets go
// and deletes its owner key. If nobody holds the till and this host is wanted, it claims it. Tills
// held by another host are skipped.
std::set<std::string> ClusterMember::tills_to_serve(const std::vector<Till>& tills,
                                                    const std::function<void(const std::string&)>& letting_go) {
    std::set<std::string> serve;
    const std::int64_t lease = this->lease();
    // With no lease, or past half of it, nothing is served and the held tills are dropped.
    if (lease == 0 || !may_start()) {
        held_.clear();
        held_count_.store(0);
        return serve;
    }
    const std::string& me = settings_.host_name;
    try {
        ClusterView view = read_cluster_view(rounds_etcd_, keys_, false);
        if (!view.hosts.count(me)) return serve;  // the lease ended meanwhile; the keeper joins again
        std::vector<std::string> to_claim;
        for (const Till& till : tills) {
            const std::string desired = owner_of(till.machine_number, till.store_code, view.hosts, settings_.pins);
            auto holder = view.owners.find(till.machine_number);
            if (holder != view.owners.end() && holder->second == me) {
                if (desired == me) {
                    serve.insert(till.machine_number);
                } else {
                    // Another live host is its owner now: close what this host holds on it, then give it up.
                    letting_go(till.machine_number);
                    rounds_etcd_.delete_if(keys_.owners() + till.machine_number, me);
                }
            } else if (holder == view.owners.end() && desired == me) {
                to_claim.push_back(keys_.owners() + till.machine_number);
            }
        }
        // Only the keys actually created are served, so a till another host claimed first is left
        // to that host.
        for (const std::string& key : rounds_etcd_.create_all(to_claim, me, lease))
            serve.insert(key.substr(keys_.owners().size()));
        if (etcd_down_said_) note("etcd answers again: serving this host's tills", true);
        etcd_down_said_ = false;
    } catch (const std::exception& error) {
        // etcd_down_said_ makes an outage noted once, and its end noted once.
        if (!etcd_down_said_) note(std::string("cannot ask the cluster which tills to serve: ") + error.what(), true);
        etcd_down_said_ = true;
        // Tills already found are dropped too, so an outage serves none.
        serve.clear();
    }
    held_ = serve;
    held_count_.store(serve.size());
    return serve;
}

// Each till's host, address, failed flag and reason form the text that decides whether its state
// changed. Times are added afterwards, so they never count as a change. last_finished_ lets a
// state without a finish time still carry the last one known.
void ClusterMember::record(const std::vector<TillState>& states) {
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::pair<std::string, std::string>> remembered;
    const Clock::time_point now = Clock::now();
    for (const TillState& state : states) {
        if (!state.last_finished.empty()) last_finished_[state.machine_number] = state.last_finished;
        nlohmann::json kept = {{"host", settings_.host_name}, {"address", state.address}, {"failed", state.failed}};
        if (state.failed) kept["reason"] = state.reason;
        const std::string what = kept.dump();  // what a change is judged by: not the times
        auto last = recorded_.find(state.machine_number);
        // For example, unchanged text last written 30 s ago is skipped, while the same text
        // written 70 s ago is written again.
        if (last != recorded_.end() && last->second.first == what && now - last->second.second < kRewriteStateAfter)
            continue;
        kept["last_turn"] = state.last_turn;
        if (!state.last_finished.empty()) last_finished_[state.machine_number] = state.last_finished;
        auto finished = last_finished_.find(state.machine_number);
        if (finished != last_finished_.end()) kept["last_finished"] = finished->second;
        writes.emplace_back(keys_.tills() + state.machine_number, kept.dump());
        remembered.emplace_back(state.machine_number, what);
    }
    if (writes.empty()) return;
    try {
        rounds_etcd_.put_all(writes);
        // The writes are remembered only after put_all succeeds, so a failed write is tried again
        // on the next call.
        for (auto& [machine, what] : remembered) recorded_[machine] = {what, now};
    } catch (const std::exception& error) {
        // The next turn writes them again; the run history on this host has them meanwhile.
        if (!etcd_down_said_) note(std::string("cannot keep the tills' states in etcd: ") + error.what(), true);
    }
}

}  // namespace cluster
