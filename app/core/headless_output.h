#pragma once

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/core/log_file.h"
#include "transfer/run_output.h"
#include "transfer/run/run_record.h"

namespace core {

/// The options of a run without a window: fixed when it starts.
struct HeadlessOptions {
    transfer::TransferMode mode = transfer::TransferMode::Changes;
    transfer::KeyMode key_mode = transfer::KeyMode::Both;
    std::string access_code;  ///< the code the common parameters are sent behind (database bytes)
    bool local = false;       ///< local automatic mode: the tool feeds its own terminal
    bool quiet = false;       ///< activity lines and the summary kept off the screen (the log file still has them)
};

/// The output of a run without a window (zendrel-cli, its continuous mode, the console's runs): options fixed at
/// start; activity lines to standard output, the detail channel, the progress line (when standard error is a
/// terminal) and the closing summary to standard error.
class HeadlessOutput : public transfer::RunOutput {
public:
    HeadlessOutput(std::vector<transfer::TerminalEntry> terminals, std::set<int> checked_terminals,
                   std::set<int> checked_categories, HeadlessOptions options, std::string path, LogFile& log_file);

    int terminal_count() const override { return static_cast<int>(terminals_.size()); }
    transfer::TerminalEntry terminal(int index) const override {
        return terminals_.at(static_cast<size_t>(index));
    }
    bool terminal_checked(int index) const override { return checked_terminals_.count(index) > 0; }
    bool category_checked(int category) const override { return checked_categories_.count(category) > 0; }
    transfer::TransferMode transfer_mode() const override { return options_.mode; }
    transfer::KeyMode key_mode() const override { return options_.key_mode; }
    std::string terminal_database_path() const override { return path_; }
    std::string access_code() const override { return options_.access_code; }
    bool local_automatic() const override { return options_.local; }
    void log(const std::string& line) override;
    void set_progress_maximum(int maximum) override;
    void set_progress(int value) override;
    void show_completion(const std::string& text) override;
    void end_program() override {}
    void report_detail(const std::string& line) override;

    /// The closing summary: terminals done / failed / skipped; per category the rows sent / refused / skipped
    /// (a dry run: would write / remove / consume; a verification: the tables in sync, out of sync and not
    /// compared) and the terminals it was skipped on, with the reasons.
    void print_summary(const transfer::RunRecord& record);

private:
    std::vector<transfer::TerminalEntry> terminals_;
    std::set<int> checked_terminals_;
    std::set<int> checked_categories_;
    HeadlessOptions options_;
    std::string path_;
    LogFile& log_file_;
    bool show_progress_;
    int progress_maximum_ = 0;
    bool progress_shown_ = false;
    std::chrono::steady_clock::time_point progress_drawn_{};

    void clear_progress();
};

}  // namespace core
