#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "transfer/database/connection.h"

namespace transfer {

/// Terminal attachments kept between the turns of continuous mode: a till's next turn starts on the attachment
/// its last finished turn left, after one round trip that shows it still answers, instead of attaching again
/// (the attach is most of a short turn's round trips and of the CPU on both ends). An attachment that no longer
/// answers (its server restarted, the link was cut, a DBA ended it) is closed and the turn attaches anew, before
/// it has sent anything. Bounded: past `most` attachments the least recently used is closed, and one idle for
/// longer than `idle` is closed the next time the pool is used. Thread-safe: the workers of parallel turns take
/// and keep at once; a mutex guards the list, and attachments are closed outside it (a detach is a round trip).
class TerminalPool {
public:
    TerminalPool(std::size_t most, std::chrono::seconds idle);
    ~TerminalPool();
    TerminalPool(const TerminalPool&) = delete;
    TerminalPool& operator=(const TerminalPool&) = delete;

    /// The attachment kept for `settings` (the same database, user and password) that answers within the
    /// settings' connect timeout, taken out of the pool; null when there is none.
    std::unique_ptr<Connection> take(const ConnectionSettings& settings);
    /// Keeps `connection` for its terminal's next turn. A connection that cannot rest (its link is gone) is
    /// closed instead.
    void keep(std::unique_ptr<Connection> connection);

    /// Closes the attachment kept for `database`, if any: its till is served from elsewhere from now on.
    void close(const std::string& database);
    /// Closes every kept attachment.
    void close_all();

    /// Attachments kept now.
    std::size_t kept() const;
    /// Turns that started on a kept attachment, and kept attachments found dead, since the pool was made.
    int reused() const;
    int found_dead() const;

private:
    struct Kept {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point since;
    };
    const std::size_t most_;
    const std::chrono::seconds idle_;
    mutable std::mutex mutex_;
    std::list<Kept> kept_;  // guarded by mutex_; the most recently kept first
    std::unordered_map<std::string, std::list<Kept>::iterator> by_database_;  // guarded by mutex_: kept_ by database
    int reused_ = 0;        // guarded by mutex_
    int found_dead_ = 0;    // guarded by mutex_

    /// Takes out of `kept_` what has been idle too long (with mutex_ held); the caller closes them unlocked.
    std::list<Kept> expired(std::chrono::steady_clock::time_point now);
    /// Moves one kept attachment out of the pool into `into` (with mutex_ held).
    void take_out(std::list<Kept>::iterator kept, std::list<Kept>& into);
};

}  // namespace transfer
