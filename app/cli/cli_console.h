#pragma once

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "transfer/console.h"
#include "transfer/database/unique_fd.h"
#include "transfer/run/run_record.h"

namespace cli {

/// An optional log file: dated activity and detail lines appended, created readable by its owner only. Each
/// line goes in with one checked write: a line that does not fit (a full disk) is taken back out rather than
/// left as a fragment, and the first such loss is said on standard error (path and reason); the next line
/// always starts on a line of its own, also after a fragment an earlier program left. Used from one thread at a
/// time.
class LogFile {
public:
    LogFile() = default;
    /// Opens (or creates with mode 0600) `path` for appending; throws std::runtime_error naming the file.
    explicit LogFile(const std::string& path);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    /// "YYYY-MM-DD hh:mm:ss <line>", when a file is open.
    void write(const std::string& line);
    /// Opens the file's path anew, so that a program that runs for weeks follows a log rotated under it; when
    /// that fails the file open so far stays in use. Throws std::runtime_error naming the file then.
    void reopen();
    /// Lines that did not reach the file whole since it was opened.
    int lost_lines() const { return lost_lines_; }

private:
    std::string path_;
    transfer::UniqueFd fd_;
    bool fresh_line_needed_ = false;  // the file ends inside a line
    int lost_lines_ = 0;

    void open();
    void lost(const std::string& reason);
};

/// The headless console: options fixed at start; activity lines to standard output, the detail channel, the
/// progress line (when standard error is a terminal) and the closing summary to standard error.
class CliConsole : public transfer::Console {
public:
    CliConsole(std::vector<transfer::TerminalEntry> terminals, std::set<int> checked_terminals,
               std::set<int> checked_categories, const Options& options, std::string path, LogFile& log_file);

    int terminal_count() const override { return static_cast<int>(terminals_.size()); }
    transfer::TerminalEntry terminal(int index) const override {
        return terminals_.at(static_cast<size_t>(index));
    }
    bool terminal_checked(int index) const override { return checked_terminals_.count(index) > 0; }
    bool category_checked(int category) const override { return checked_categories_.count(category) > 0; }
    transfer::TransferMode transfer_mode() const override { return options_.mode; }
    transfer::KeyMode key_mode() const override { return options_.key_mode; }
    std::string terminal_database_path() const override { return path_; }
    std::string access_code() const override { return options_.access_code.value_or(""); }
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
    /// Every activity line and the completion message of the run so far, --quiet or not (for the history).
    const std::vector<std::string>& activity() const { return activity_; }

private:
    std::vector<transfer::TerminalEntry> terminals_;
    std::set<int> checked_terminals_;
    std::set<int> checked_categories_;
    const Options& options_;
    std::string path_;
    LogFile& log_file_;
    std::vector<std::string> activity_;
    bool show_progress_;
    int progress_maximum_ = 0;
    bool progress_shown_ = false;
    std::chrono::steady_clock::time_point progress_drawn_{};

    void clear_progress();
};

}  // namespace cli
