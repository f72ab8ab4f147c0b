/*
 * Keeps terminal attachments between turns in a list ordered most recently kept first, plus a map
 * from database to list position, both guarded by one mutex. take and keep each first pull expired
 * entries out, then move whatever leaves the pool into a local list while locked, and close those
 * only after the lock is released, through close_at_once. Every single removal goes through
 * take_out so that the map and the list stay in step; close_all clears both at once. take also
 * probes the attachment it finds before handing it back, and counts the outcome.
 */
#include "transfer/run/terminal_pool.h"

namespace transfer {
namespace {

// Only these four fields decide a match, so two settings that differ in anything else, such as the
// connect timeout, still share an attachment.
bool same_login(const ConnectionSettings& a, const ConnectionSettings& b) {
    return a.database == b.database && a.user == b.user && a.password == b.password && a.role == b.role;
}

// Closes a kept attachment without waiting on a link that may be cut: the socket is closed first.
void close_at_once(std::unique_ptr<Connection> connection) {
    // Null is accepted, so callers can pass whatever they hold, including the null that keep may
    // receive.
    if (!connection) return;
    connection->abort_link();
    connection.reset();
}

}  // namespace

// most 0 turns keeping off entirely: keep then closes every connection it is given.
TerminalPool::TerminalPool(std::size_t most, std::chrono::seconds idle) : most_(most), idle_(idle) {}

TerminalPool::~TerminalPool() {
    // A link cut meanwhile must not hold up the end of continuous mode for its stall timeout.
    std::lock_guard<std::mutex> guard(mutex_);
    for (Kept& kept : kept_) close_at_once(std::move(kept.connection));
}

// The list holds the most recently kept first, so what has been idle too long is at its end.
std::list<TerminalPool::Kept> TerminalPool::expired(std::chrono::steady_clock::time_point now) {
    // Walks from the back and stops at the first entry still fresh, which is correct because
    // push_front always stamps now. With idle 60s, now 100 and entries kept at [100, 30, 0], the
    // entries from 0 and 30 go and the one from 100 stays.
    std::list<Kept> old;
    while (!kept_.empty() && now - kept_.back().since > idle_) take_out(std::prev(kept_.end()), old);
    return old;
}

// Precondition: the entry's connection is non-null and its database is in the map. splice moves
// the node without copying it, so the map's iterators to the other entries stay valid.
void TerminalPool::take_out(std::list<Kept>::iterator kept, std::list<Kept>& into) {
    by_database_.erase(kept->connection->settings().database);
    into.splice(into.end(), kept_, kept);
}

// Expired entries are closed even when nothing matches. An entry for the same database but a
// different login stays in the pool.
std::unique_ptr<Connection> TerminalPool::take(const ConnectionSettings& settings) {
    std::list<Kept> found, old;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        old = expired(std::chrono::steady_clock::now());
        auto kept = by_database_.find(settings.database);
        if (kept != by_database_.end() && same_login(kept->second->connection->settings(), settings))
            take_out(kept->second, found);
    }
    for (Kept& kept : old) close_at_once(std::move(kept.connection));
    if (found.empty()) return nullptr;
    std::unique_ptr<Connection> connection = std::move(found.front().connection);
    // The probe is a round trip of up to the connect timeout, so it runs unlocked on an entry that
    // is already out of the pool.
    const bool answers = connection->answers_within(settings.connect_timeout_seconds);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The counters are read by other threads through reused and found_dead, hence the lock.
        ++(answers ? reused_ : found_dead_);
    }
    if (answers) return connection;
    // The caller gets null and attaches anew before sending anything.
    close_at_once(std::move(connection));
    return nullptr;
}

void TerminalPool::keep(std::unique_ptr<Connection> connection) {
    if (!connection || most_ == 0) return close_at_once(std::move(connection));
    try {
        // Any std::exception from rest means the connection is closed rather than kept.
        connection->rest();
    } catch (const std::exception&) {
        return close_at_once(std::move(connection));
    }
    std::list<Kept> closing;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto now = std::chrono::steady_clock::now();
        closing = expired(now);
        // Copied before the connection is moved into the list, because the map key must outlive
        // that move.
        const std::string database = connection->settings().database;
        // One attachment a database: two terminals listed with the same address leave one.
        auto same = by_database_.find(database);
        // Displacing the existing entry keeps exactly one map iterator per database.
        if (same != by_database_.end()) take_out(same->second, closing);
        kept_.push_front({std::move(connection), now});
        // After insertion the list is trimmed from the back until it is within most. With most 2
        // and [C, B, A], A is closed.
        by_database_[database] = kept_.begin();
        while (kept_.size() > most_) take_out(std::prev(kept_.end()), closing);
    }
    // Detaching costs a round trip each, so it happens after the lock is released.
    for (Kept& kept : closing) close_at_once(std::move(kept.connection));
}

// An unknown database is a no-op.
void TerminalPool::close(const std::string& database) {
    std::list<Kept> closing;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto kept = by_database_.find(database);
        if (kept != by_database_.end()) take_out(kept->second, closing);
    }
    for (Kept& kept : closing) close_at_once(std::move(kept.connection));
}

// No expiry check is needed here, since every entry goes.
void TerminalPool::close_all() {
    std::list<Kept> closing;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        by_database_.clear();
        closing.splice(closing.end(), kept_);
    }
    for (Kept& kept : closing) close_at_once(std::move(kept.connection));
}

std::size_t TerminalPool::kept() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return kept_.size();
}

// Counts since construction; nothing in the pool resets them.
int TerminalPool::reused() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reused_;
}

int TerminalPool::found_dead() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return found_dead_;
}

}  // namespace transfer
