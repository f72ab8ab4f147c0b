#pragma once

#include <algorithm>
#include <optional>

#include "transfer/console.h"
#include "transfer/run/run.h"

namespace transfer {

// What categories see as the console during a turn: everything passes through, and once a stop is requested
// the next log line, gauge step or pause raises RunInterrupted, so the turn ends after the current row.
class StopAwareConsole : public Console {
public:
    /// `mode`, when given, is the transfer mode categories see whatever the console shows.
    StopAwareConsole(Console& console, const StopRequest* stop, std::optional<TransferMode> mode = std::nullopt)
        : console_(console), stop_(stop), mode_(mode) {}

    int terminal_count() const override { return console_.terminal_count(); }
    TerminalEntry terminal(int index) const override { return console_.terminal(index); }
    bool terminal_checked(int index) const override { return console_.terminal_checked(index); }
    bool category_checked(int category) const override { return console_.category_checked(category); }
    TransferMode transfer_mode() const override { return mode_ ? *mode_ : console_.transfer_mode(); }
    KeyMode key_mode() const override { return console_.key_mode(); }
    std::string terminal_database_path() const override { return console_.terminal_database_path(); }
    std::string access_code() const override { return console_.access_code(); }
    bool local_automatic() const override { return console_.local_automatic(); }
    void log(const std::string& line) override {
        check();
        console_.log(line);
    }
    void set_progress_maximum(int maximum) override {
        check();
        console_.set_progress_maximum(maximum);
    }
    void set_progress(int value) override {
        check();
        console_.set_progress(value);
    }
    void show_completion(const std::string& text) override { console_.show_completion(text); }
    void end_program() override { console_.end_program(); }
    void report_detail(const std::string& line) override { console_.report_detail(line); }
    void pause(int milliseconds) override {
        // In slices, so that a stop does not wait for the whole pause.
        constexpr int kSliceMs = 100;
        for (int left = milliseconds; left > 0; left -= kSliceMs) {
            check();
            console_.pause(std::min(left, kSliceMs));
        }
        check();
    }
    void category_done(int category, const RowTally& tally) override {
        console_.category_done(category, tally);
    }

private:
    Console& console_;
    const StopRequest* stop_;
    std::optional<TransferMode> mode_;

    void check() const {
        if (stop_ && stop_->requested()) throw RunInterrupted();
    }
};

}  // namespace transfer
