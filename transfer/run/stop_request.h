#pragma once

#include <atomic>

#include "transfer/database/database_error.h"

namespace transfer {

/// A stop asked for from outside the run (a signal, the window closing). Safe to set from any thread.
class StopRequest {
public:
    /// Asks the run to stop after the current row or statement; `reason` is the signal number, or 0.
    void request(int reason = 0) noexcept {
        reason_.store(reason);
        requested_.store(true);
    }
    bool requested() const noexcept { return requested_.load(); }
    /// The signal number given with the request (0 when none).
    int reason() const noexcept { return reason_.load(); }
    void clear() noexcept {
        requested_.store(false);
        reason_.store(0);
    }

private:
    std::atomic<bool> requested_{false};
    std::atomic<int> reason_{0};
};

/// Raised inside a terminal's turn once a stop was requested. Everything below the driver treats it as a lost
/// connection (open transactions roll back, what was not done stays queued); the driver then ends the run.
class RunInterrupted : public DatabaseError {
public:
    RunInterrupted() : DatabaseError("The run was interrupted", 0, Category::ConnectionLost) {}
};

}  // namespace transfer
