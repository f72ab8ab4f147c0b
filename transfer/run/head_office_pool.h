#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "transfer/database/connection.h"

namespace transfer {

/// Head-office connections for the workers of parallel turns, kept between runs: each run of N terminals opens
/// at most as many as it has workers, and a continuous mode that keeps its pool opens none after the first turn.
/// Thread-safe: the mutex guards the idle list only; a connection taken belongs to its lease until the lease ends.
class HeadOfficePool {
public:
    /// One connection taken from the pool; it goes back when the lease ends, whatever became of it in use (the
    /// pool asks it before handing it out again and replaces one that no longer answers). Move-only; the pool
    /// must outlive it.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                give_back();
                pool_ = other.pool_;
                connection_ = std::move(other.connection_);
            }
            return *this;
        }
        ~Lease() { give_back(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        explicit operator bool() const { return connection_ != nullptr; }
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

    private:
        friend class HeadOfficePool;
        Lease(HeadOfficePool& pool, std::unique_ptr<Connection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        void give_back() {
            if (pool_ && connection_) pool_->keep(std::move(connection_));
        }

        HeadOfficePool* pool_ = nullptr;
        std::unique_ptr<Connection> connection_;
    };

    explicit HeadOfficePool(ConnectionSettings settings) : settings_(std::move(settings)) {}
    HeadOfficePool(const HeadOfficePool&) = delete;
    HeadOfficePool& operator=(const HeadOfficePool&) = delete;

    /// An idle connection that still answers, or a new one (throws DatabaseError when the head office cannot be
    /// reached). One that no longer answers (the head office restarted meanwhile) is closed and replaced, so a
    /// terminal's turn never starts on a dead link.
    Lease take();
    /// Head-office attachments this pool has opened since it was made.
    int opened() const;

private:
    ConnectionSettings settings_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int opened_ = 0;

    void keep(std::unique_ptr<Connection> connection);
};

}  // namespace transfer
