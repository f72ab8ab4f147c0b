/*
 * Tracks each failing terminal's consecutive failures and earliest retry time, doubling the pause
 * per failure up to the cap.
 */
#include "transfer/watch/retry_backoff.h"

#include <algorithm>

namespace transfer {

RetryBackoff::RetryBackoff(std::chrono::seconds first_pause, std::chrono::seconds cap)
    : first_pause_(std::max(first_pause, std::chrono::seconds(1))), cap_(std::max(cap, first_pause_)) {}

std::chrono::seconds RetryBackoff::failed(int terminal, Clock::time_point now) {
    Failing& state = failing_[terminal];
    ++state.failures;
    std::chrono::seconds pause = first_pause_;
    // With first 5s and cap 60s, failures 1 to 5 give 5, 10, 20, 40, then 80 clamped to 60;
    // doubling stops once the cap is reached.
    for (int i = 1; i < state.failures && pause < cap_; ++i) pause *= 2;
    pause = std::min(pause, cap_);
    state.next_try = now + pause;
    return pause;
}

bool RetryBackoff::due(int terminal, Clock::time_point now) const {
    auto found = failing_.find(terminal);
    return found == failing_.end() || now >= found->second.next_try;
}

int RetryBackoff::failures(int terminal) const {
    auto found = failing_.find(terminal);
    return found == failing_.end() ? 0 : found->second.failures;
}

}  // namespace transfer
