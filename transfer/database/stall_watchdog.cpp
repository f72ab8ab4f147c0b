#include "transfer/database/stall_watchdog.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace transfer {
namespace {

using Clock = std::chrono::steady_clock;

class Watchdog {
public:
    static Watchdog& instance() {
        // Never destroyed: calls may still be watched while the process exits.
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }

    std::uint64_t watch(Clock::time_point deadline, std::function<void()> abort,
                        std::shared_ptr<std::atomic<bool>> fired) {
        std::lock_guard lock(mutex_);
        if (!thread_started_) {
            std::thread(&Watchdog::loop, this).detach();
            thread_started_ = true;
        }
        std::uint64_t ticket = ++last_ticket_;
        calls_.emplace(ticket, Call{deadline, std::move(abort), std::move(fired)});
        // The thread already wakes by its next deadline; only an earlier one needs it now. Every call has the
        // same limit, so most calls (several per product) never wake it.
        if (deadline < next_wake_) changed_.notify_one();
        return ticket;
    }

    void forget(std::uint64_t ticket) {
        std::lock_guard lock(mutex_);
        calls_.erase(ticket);
    }

private:
    struct Call {
        Clock::time_point deadline;
        std::function<void()> abort;
        std::shared_ptr<std::atomic<bool>> fired;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Call> calls_;
    std::uint64_t last_ticket_ = 0;
    bool thread_started_ = false;
    Clock::time_point next_wake_ = Clock::time_point::min();  // when the thread wakes next; guarded by mutex_

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            Clock::time_point now = Clock::now();
            for (auto& [ticket, call] : calls_) {
                if (call.fired->load()) continue;
                if (call.deadline <= now) {
                    // Under the lock, so the call cannot finish and free what abort touches meanwhile.
                    call.fired->store(true);
                    call.abort();
                } else if (call.deadline < next) {
                    next = call.deadline;
                }
            }
            next_wake_ = next;
            if (next == Clock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, next);
        }
    }
};

}  // namespace

WatchedCall::WatchedCall(int limit_seconds, std::function<void()> abort)
    : fired_(std::make_shared<std::atomic<bool>>(false)) {
    if (limit_seconds <= 0) return;
    ticket_ = Watchdog::instance().watch(Clock::now() + std::chrono::seconds(limit_seconds), std::move(abort),
                                         fired_);
}

WatchedCall::~WatchedCall() {
    if (ticket_) Watchdog::instance().forget(ticket_);
}

}  // namespace transfer
