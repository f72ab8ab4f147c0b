#pragma once

#include <algorithm>
#include <optional>

#include "transfer/run/stop_request.h"
#include "transfer/run_output.h"

namespace transfer {

// What categories see as the output during a turn: everything passes through, and once a stop is requested
// the next log line, gauge step or pause raises RunInterrupted, so the turn ends after the current row.
class StopAwareOutput : public RunOutput {
public:
    /// `mode`, when given, is the transfer mode categories see whatever the output shows.
    StopAwareOutput(RunOutput& output, const StopRequest* stop, std::optional<TransferMode> mode = std::nullopt)
        : output_(output), stop_(stop), mode_(mode) {}

    int terminal_count() const override { return output_.terminal_count(); }
    TerminalEntry terminal(int index) const override { return output_.terminal(index); }
    bool terminal_checked(int index) const override { return output_.terminal_checked(index); }
    bool category_checked(int category) const override { return output_.category_checked(category); }
    TransferMode transfer_mode() const override { return mode_ ? *mode_ : output_.transfer_mode(); }
    KeyMode key_mode() const override { return output_.key_mode(); }
    std::string terminal_database_path() const override { return output_.terminal_database_path(); }
    std::string access_code() const override { return output_.access_code(); }
    bool local_automatic() const override { return output_.local_automatic(); }
    void log(const std::string& line) override {
        check();
        output_.log(line);
    }
    void set_progress_maximum(int maximum) override {
        check();
        output_.set_progress_maximum(maximum);
    }
    void set_progress(int value) override {
        check();
        output_.set_progress(value);
    }
    void show_completion(const std::string& text) override { output_.show_completion(text); }
    void end_program() override { output_.end_program(); }
    void report_detail(const std::string& line) override { output_.report_detail(line); }
    void pause(int milliseconds) override {
        // In slices, so that a stop does not wait for the whole pause.
        constexpr int kSliceMs = 100;
        for (int left = milliseconds; left > 0; left -= kSliceMs) {
            check();
            output_.pause(std::min(left, kSliceMs));
        }
        check();
    }
    void category_done(int category, const RowTally& tally) override {
        output_.category_done(category, tally);
    }

private:
    RunOutput& output_;
    const StopRequest* stop_;
    std::optional<TransferMode> mode_;

    void check() const {
        if (stop_ && stop_->requested()) throw RunInterrupted();
    }
};

}  // namespace transfer
