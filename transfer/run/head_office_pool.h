#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "transfer/database/connection.h"

namespace transfer {

/// Head-office connections for the workers of parallel turns, kept between runs: each run of N terminals opens
/// at most as many as it has workers, and a continuous mode that keeps its pool opens none after the first turn.
/// Thread-safe: the mutex guards the idle list only; a connection taken belongs to its worker until given back.
class HeadOfficePool {
public:
    explicit HeadOfficePool(ConnectionSettings settings) : settings_(std::move(settings)) {}
    HeadOfficePool(const HeadOfficePool&) = delete;
    HeadOfficePool& operator=(const HeadOfficePool&) = delete;

    /// An idle connection that still answers, or a new one (throws DatabaseError when the head office cannot be
    /// reached). One that no longer answers (the head office restarted meanwhile) is closed and replaced, so a
    /// terminal's turn never starts on a dead link.
    std::unique_ptr<Connection> take();
    /// Keeps `connection` for the next `take`, unless it was lost in use.
    void give_back(std::unique_ptr<Connection> connection);
    /// Head-office attachments this pool has opened since it was made.
    int opened() const;

private:
    ConnectionSettings settings_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int opened_ = 0;
};

}  // namespace transfer
