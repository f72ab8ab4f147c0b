#pragma once

#include <chrono>
#include <map>

namespace transfer {

/// When a terminal that failed may be tried again: the pause doubles with every failure in a row, from the first
/// pause up to a cap, and a success forgets the failures. Terminals are named by their list position.
class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    RetryBackoff(std::chrono::seconds first_pause, std::chrono::seconds cap);

    /// Records a failure at `now`; returns the pause before the next try.
    std::chrono::seconds failed(int terminal, Clock::time_point now);
    /// Forgets the terminal's failures.
    void succeeded(int terminal) { failing_.erase(terminal); }
    /// True while the terminal has failed and not succeeded since.
    bool failing(int terminal) const { return failing_.count(terminal) > 0; }
    /// True when a failing terminal's pause is over at `now` (always true for one that is not failing).
    bool due(int terminal, Clock::time_point now) const;
    /// Failures in a row of the terminal (0 when it is not failing).
    int failures(int terminal) const;

private:
    struct Failing {
        int failures = 0;
        Clock::time_point next_try;
    };
    std::chrono::seconds first_pause_;
    std::chrono::seconds cap_;
    std::map<int, Failing> failing_;
};

}  // namespace transfer
