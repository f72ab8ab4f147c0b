#include "transfer/run/terminal_pool.h"

namespace transfer {
namespace {

bool same_login(const ConnectionSettings& a, const ConnectionSettings& b) {
    return a.database == b.database && a.user == b.user && a.password == b.password && a.role == b.role;
}

// Closes a kept attachment without waiting on a link that may be cut: the socket is closed first.
void close_at_once(std::unique_ptr<Connection> connection) {
    if (!connection) return;
    connection->abort_link();
    connection.reset();
}

}  // namespace

TerminalPool::TerminalPool(std::size_t most, std::chrono::seconds idle) : most_(most), idle_(idle) {}

TerminalPool::~TerminalPool() {
    // A link cut meanwhile must not hold up the end of continuous mode for its stall timeout.
    std::lock_guard<std::mutex> guard(mutex_);
    for (Kept& kept : kept_) close_at_once(std::move(kept.connection));
}

std::list<TerminalPool::Kept> TerminalPool::expired(std::chrono::steady_clock::time_point now) {
    std::list<Kept> old;
    for (auto kept = kept_.begin(); kept != kept_.end();) {
        auto next = std::next(kept);
        if (now - kept->since > idle_) old.splice(old.end(), kept_, kept);
        kept = next;
    }
    return old;
}

std::unique_ptr<Connection> TerminalPool::take(const ConnectionSettings& settings) {
    std::unique_ptr<Connection> found;
    std::list<Kept> old;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        old = expired(std::chrono::steady_clock::now());
        for (auto kept = kept_.begin(); kept != kept_.end(); ++kept)
            if (same_login(kept->connection->settings(), settings)) {
                found = std::move(kept->connection);
                kept_.erase(kept);
                break;
            }
    }
    for (Kept& kept : old) close_at_once(std::move(kept.connection));
    if (!found) return nullptr;
    const bool answers = found->answers_within(settings.connect_timeout_seconds);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++(answers ? reused_ : found_dead_);
    }
    if (answers) return found;
    close_at_once(std::move(found));
    return nullptr;
}

void TerminalPool::keep(std::unique_ptr<Connection> connection) {
    if (!connection || most_ == 0) return close_at_once(std::move(connection));
    try {
        connection->rest();
    } catch (const std::exception&) {
        return close_at_once(std::move(connection));
    }
    std::list<Kept> closing;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto now = std::chrono::steady_clock::now();
        closing = expired(now);
        kept_.push_front({std::move(connection), now});
        while (kept_.size() > most_) closing.splice(closing.end(), kept_, std::prev(kept_.end()));
    }
    for (Kept& kept : closing) close_at_once(std::move(kept.connection));
}

std::size_t TerminalPool::kept() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return kept_.size();
}

int TerminalPool::reused() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reused_;
}

int TerminalPool::found_dead() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return found_dead_;
}

}  // namespace transfer
