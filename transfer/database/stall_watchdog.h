#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace transfer {

/// Marks one database call in flight for as long as it lives. When the call has not returned after
/// `limit_seconds`, a watchdog thread runs `abort` once (which must make the blocked call return, for
/// instance by closing the attachment's link) and `fired()` turns true. One watchdog thread serves the whole
/// process. `abort` never runs after the destructor has returned.
class WatchedCall {
public:
    WatchedCall(int limit_seconds, std::function<void()> abort);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

    /// True once the watchdog has ended this call.
    bool fired() const { return fired_->load(); }

private:
    std::uint64_t ticket_ = 0;
    std::shared_ptr<std::atomic<bool>> fired_;
};

}  // namespace transfer
