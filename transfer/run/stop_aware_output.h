#pragma once

#include <algorithm>
#include <optional>

#include "transfer/run/stop_request.h"
#include "transfer/forwarding_output.h"

namespace transfer {

// What categories see as the output during a turn: everything passes through, and once a stop is requested
// the next log line, gauge step or pause raises RunInterrupted, so the turn ends after the current row.
class StopAwareOutput : public ForwardingOutput {
public:
    /// `mode`, when given, is the transfer mode categories see whatever the output shows.
    StopAwareOutput(RunOutput& output, const StopRequest* stop, std::optional<TransferMode> mode = std::nullopt)
        : ForwardingOutput(output), stop_(stop), mode_(mode) {}

    TransferMode transfer_mode() const override { return mode_ ? *mode_ : target().transfer_mode(); }
    void log(const std::string& line) override {
        check();
        target().log(line);
    }
    void set_progress_maximum(int maximum) override {
        check();
        target().set_progress_maximum(maximum);
    }
    void set_progress(int value) override {
        check();
        target().set_progress(value);
    }
    void pause(int milliseconds) override {
        // In slices, so that a stop does not wait for the whole pause.
        constexpr int kSliceMs = 100;
        for (int left = milliseconds; left > 0; left -= kSliceMs) {
            check();
            target().pause(std::min(left, kSliceMs));
        }
        check();
    }

private:
    const StopRequest* stop_;
    std::optional<TransferMode> mode_;

    void check() const {
        if (stop_ && stop_->requested()) throw RunInterrupted();
    }
};

}  // namespace transfer
