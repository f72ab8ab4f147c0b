#pragma once

// One watch host among several that share a fleet through etcd.
//
// Membership: the host keeps a lease and, under it, hosts/<name>. Tills: the live hosts split them by rendezvous
// hashing (till_assignment.h); a host serves a till only while it holds owners/<machine number> under its lease,
// created when the key is free and deleted by the holder once the till belongs to another live host. A host that
// dies, freezes or is cut off loses its lease, etcd deletes its keys, and the others claim its tills in their next
// round. Fencing by time: the host counts its lease from the moment it sent the renewal etcd last granted (etcd counts
// from later), starts no turn once half of it has passed without a renewal and stops a running turn at three
// quarters, so no till is ever served by two hosts at once. The change queues stay the truth: what a stopped turn
// did not send is sent by the next owner.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cluster/etcd_client.h"
#include "app/cluster/till_assignment.h"
#include "app/core/settings.h"

namespace cluster {

using Clock = std::chrono::steady_clock;

/// A till as the cluster knows it: its machine number and its store's code (for the pins).
struct Till {
    std::string machine_number;
    std::string store_code;
};

/// A till's latest state, kept small in etcd (tills/<machine number>) so that every host's console shows the
/// whole fleet.
struct TillState {
    std::string machine_number;
    std::string address;
    bool failed = false;
    std::string reason;        ///< why the last turn failed
    std::string last_turn;     ///< ISO time of the last turn that ended
    std::string last_finished; ///< ISO time of the last turn that finished
};

/// The etcd keys of one fleet.
struct ClusterKeys {
    std::string prefix;
    std::string hosts() const { return prefix + "hosts/"; }
    std::string owners() const { return prefix + "owners/"; }
    std::string tills() const { return prefix + "tills/"; }
};

/// What the cluster looks like now: the live hosts and which host holds which till.
struct ClusterView {
    std::set<std::string> hosts;
    std::map<std::string, std::string> owners;  ///< machine number -> host
    std::map<std::string, nlohmann::json> tills;  ///< machine number -> its latest state as kept in etcd
};

/// Reads the view in one request; throws EtcdError.
ClusterView read_cluster_view(EtcdClient& etcd, const ClusterKeys& keys, bool with_tills);

EtcdSettings etcd_settings(const core::ClusterSettings& settings, const std::string& user,
                           const std::string& password);

class ClusterMember {
public:
    /// Starts the lease keeper at once; the host joins as soon as etcd answers.
    ClusterMember(core::ClusterSettings settings, EtcdSettings etcd);
    /// Leaves: the lease is revoked so that the others take this host's tills at once, not after it runs out.
    ~ClusterMember();
    ClusterMember(const ClusterMember&) = delete;
    ClusterMember& operator=(const ClusterMember&) = delete;

    const std::string& host_name() const { return settings_.host_name; }
    /// True while the lease is surely alive for longer than a turn may run: turns may start.
    bool may_start() const;
    /// A running turn must stop before this moment (its lease may end a little later).
    Clock::time_point serve_until() const;

    /// The round's question: the machine numbers of `tills` this host serves now. Hands over the tills that now
    /// belong to another live host (`letting_go` is called first for each, so their kept attachments close before
    /// the next owner may attach) and claims those that are this host's and free. Serves nothing while etcd
    /// cannot be asked or the lease is not sure.
    std::set<std::string> tills_to_serve(const std::vector<Till>& tills,
                                         const std::function<void(const std::string&)>& letting_go);

    /// After a turn: the tills' latest states, written when they changed or when the last write is a minute old.
    void record(const std::vector<TillState>& states);

    /// A line for standard error and the log, and whether it tells of a problem.
    struct Note {
        std::string line;
        bool problem = false;
    };
    /// What happened since the last call (joined, lost etcd, fenced, ...), oldest first. The lease keeper runs on
    /// a thread of its own and the log is written from one thread: the watch takes these on its own.
    std::vector<Note> take_notes();

    /// etcd requests this host has sent (the lease keeper's and the rounds').
    long requests() const;
    /// The tills this host held at its last round.
    std::size_t tills_held() const;

private:
    core::ClusterSettings settings_;
    ClusterKeys keys_;
    std::mutex notes_mutex_;
    std::vector<Note> notes_;  // guarded by notes_mutex_
    void note(const std::string& line, bool problem);
    const std::chrono::milliseconds lease_time_;

    // The lease keeper's own connection; the rounds use rounds_etcd_ from the watch's thread.
    EtcdClient keeper_etcd_;
    EtcdClient rounds_etcd_;
    std::atomic<long> keeper_requests_{0};

    // Guarded by mutex_: the lease and how long it surely lasts, written by the keeper, read by the watch.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool leaving_ = false;
    std::int64_t lease_ = 0;
    Clock::time_point renewed_at_{};  // when the renewal etcd last granted was sent
    std::thread keeper_;

    // Only the watch's thread uses these.
    std::set<std::string> held_;
    std::atomic<std::size_t> held_count_{0};
    std::map<std::string, std::pair<std::string, Clock::time_point>> recorded_;  // machine -> written text, when
    std::map<std::string, std::string> last_finished_;  // machine -> when its last turn here finished
    bool etcd_down_said_ = false;

    void keep_lease();
    bool join();
    std::int64_t lease() const;
};

}  // namespace cluster
