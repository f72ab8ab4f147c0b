/*
 * Implements the output side of a windowless run. The terminals, choices and options fixed at
 * construction answer the run's questions. log(), show_completion(), report_detail() and
 * print_summary() send each line to the log file and, unless quiet, to the screen. Activity and
 * completion lines go to standard output; the progress line, details and summary go to standard
 * error. Before any of them is printed, clear_progress() erases a drawn progress line so text
 * never lands on its tail. print_summary() folds a RunRecord into one CategorySummary per category
 * number and renders each according to the run's purpose.
 */
#include "app/core/headless_output.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>

#include "transfer/category_table.h"
#include "transfer/run/run.h"

namespace core {
namespace {

// A count with its noun: 1 gives "1 terminal", while 0 and 2 give "0 terminals" and "2 terminals".
std::string terminals_text(int count) { return std::to_string(count) + " terminal" + (count == 1 ? "" : "s"); }

// One category over every terminal of the run: its rows where it ran (for a verification its tables), and
// where and why it was skipped.
struct CategorySummary {
    transfer::RowTally rows;
    int tables_in_sync = 0;
    int tables_out_of_sync = 0;
    int tables_not_compared = 0;
    int ran_on = 0;
    int skipped_on = 0;
    std::vector<std::string> reasons;  // each distinct one once, in the order met

    void add(const transfer::CategoryRecord& category) {
        // An empty skip reason means the category ran on this terminal, so only then are its row
        // counts added; a skipped category adds nothing to the rows.
        if (category.skipped_because.empty()) {
            ++ran_on;
            rows.sent += category.rows.sent;
            rows.refused += category.rows.refused;
            rows.skipped += category.rows.skipped;
            rows.removed += category.rows.removed;
            rows.consumed += category.rows.consumed;
            return;
        }
        ++skipped_on;
        // Reasons are kept once each: two terminals skipped for the same reason count 2 in
        // skipped_on but list the reason once.
        if (std::find(reasons.begin(), reasons.end(), category.skipped_because) == reasons.end())
            reasons.push_back(category.skipped_because);
    }

    // Counts one table of a verification into exactly one of three buckets: not compared, in sync,
    // or out of sync.
    void add(const transfer::TableDifferences& table) {
        if (!table.compared())
            ++tables_not_compared;
        else if (table.in_sync())
            ++tables_in_sync;
        else
            ++tables_out_of_sync;
    }

    // What the category did where it ran, as the run's purpose says it:
    // "12 rows sent, 0 refused, 1 skipped (2 terminals)",
    // "would write 12 rows, remove 3, consume 0 queue entries; 0 refused, 1 skipped (2 terminals)",
    // "compared 2 tables: 1 in sync, 1 out of sync, 0 not compared (2 terminals)".
    std::string ran_text(transfer::RunPurpose purpose) const {
        std::string on = " (" + terminals_text(ran_on) + ")";
        switch (purpose) {
            case transfer::RunPurpose::DryRun:
                return "would write " + std::to_string(rows.sent) + " rows, remove " + std::to_string(rows.removed) +
                       ", consume " + std::to_string(rows.consumed) + " queue entries; " +
                       std::to_string(rows.refused) + " refused, " + std::to_string(rows.skipped) + " skipped" + on;
            case transfer::RunPurpose::Verify:
                // The tables compared are those in sync plus those out of sync; not-compared
                // tables are reported apart, so 1, 1 and 3 give "compared 2 tables: 1 in sync, 1
                // out of sync, 3 not compared".
                return "compared " + std::to_string(tables_in_sync + tables_out_of_sync) + " tables: " +
                       std::to_string(tables_in_sync) + " in sync, " + std::to_string(tables_out_of_sync) +
                       " out of sync, " + std::to_string(tables_not_compared) + " not compared" + on;
            // A transfer leaves the switch and gets the plain row line below, as does any purpose
            // the switch does not return for.
            case transfer::RunPurpose::Transfer: break;
        }
        return std::to_string(rows.sent) + " rows sent, " + std::to_string(rows.refused) + " refused, " +
               std::to_string(rows.skipped) + " skipped" + on;
    }

    // "12 rows sent, 0 refused, 1 skipped (2 terminals); skipped on 1 terminal: the access code did not match"
    std::string text(transfer::RunPurpose purpose) const {
        std::string ran;
        // The ran part is written only when the category ran somewhere, so a category skipped on
        // every terminal begins its text with "skipped on".
        if (ran_on > 0) ran = ran_text(purpose);
        if (skipped_on == 0) return ran;
        std::string because;
        // Reasons are joined with "; " in the order they were first met.
        for (const std::string& reason : reasons) because += (because.empty() ? "" : "; ") + reason;
        return ran + (ran.empty() ? "" : "; ") + "skipped on " + terminals_text(skipped_on) + ": " + because;
    }
};

}  // namespace

// show_progress_ reads options_, which relies on options_ being declared, and so initialized,
// before it. A progress line is drawn only when not quiet and standard error is a terminal.
HeadlessOutput::HeadlessOutput(std::vector<transfer::TerminalEntry> terminals, std::set<int> checked_terminals,
                               std::set<int> checked_categories, HeadlessOptions options, std::string path,
                               LogFile& log_file)
    : terminals_(std::move(terminals)),
      checked_terminals_(std::move(checked_terminals)),
      checked_categories_(std::move(checked_categories)),
      options_(std::move(options)),
      path_(std::move(path)),
      log_file_(log_file),
      show_progress_(!options_.quiet && ::isatty(STDERR_FILENO)) {}

void HeadlessOutput::clear_progress() {
    if (!progress_shown_) return;
    // A carriage return followed by the ANSI erase-to-end-of-line sequence wipes the progress line
    // in place.
    std::cerr << "\r\033[K" << std::flush;
    progress_shown_ = false;
}

void HeadlessOutput::log(const std::string& line) {
    log_file_.write(line);
    // Quiet keeps the line off the screen only; the log file has already received it.
    if (options_.quiet) return;
    clear_progress();
    std::cout << line << std::endl;
}

void HeadlessOutput::set_progress_maximum(int maximum) { progress_maximum_ = maximum; }

void HeadlessOutput::set_progress(int value) {
    // Nothing is drawn when progress is not shown or no maximum was set, which also keeps the
    // division below from dividing by zero.
    if (!show_progress_ || progress_maximum_ <= 0) return;
    // A redraw per row would cost more than the row; five a second is enough to see it move.
    auto now = std::chrono::steady_clock::now();
    // Draws at most once every 200 ms, but a value at or past the maximum is always drawn, so the
    // last figure shown is the final one.
    if (value < progress_maximum_ && now - progress_drawn_ < std::chrono::milliseconds(200)) return;
    progress_drawn_ = now;
    // Widened to long long before multiplying, so large row counts do not overflow int; 3 of 8
    // gives 300 / 8 = 37 percent, truncated.
    int percent = static_cast<int>(100LL * value / progress_maximum_);
    std::cerr << "\r\033[K" << value << " / " << progress_maximum_ << " (" << percent << "%)" << std::flush;
    progress_shown_ = true;
}

void HeadlessOutput::show_completion(const std::string& text) {
    log_file_.write(text);
    if (options_.quiet) return;
    clear_progress();
    std::cout << text << std::endl;
}

void HeadlessOutput::report_detail(const std::string& line) {
    // Details ignore quiet: they always reach standard error, and the log file marks them with
    // "detail: ".
    log_file_.write("detail: " + line);
    clear_progress();
    std::cerr << line << std::endl;
}

void HeadlessOutput::print_summary(const transfer::RunRecord& record) {
    int done = 0, failed = 0, skipped = 0;
    std::map<int, CategorySummary> categories;
    for (const transfer::TerminalRecord& terminal : record.terminals) {
        // Any status other than Finished or Failed counts as skipped.
        switch (terminal.status) {
            case transfer::TerminalRecord::Status::Finished: ++done; break;
            case transfer::TerminalRecord::Status::Failed: ++failed; break;
            default: ++skipped; break;
        }
        // The std::map keeps categories in ascending number order, so the summary lists them that
        // way whatever order the terminals met them in.
        for (const transfer::CategoryRecord& category : terminal.categories) categories[category.category].add(category);
        // Differences filed under kAlwaysRuns belong to no data category and are left out of the
        // per-category lines.
        for (const transfer::TableDifferences& table : terminal.differences)
            if (table.category != transfer::kAlwaysRuns) categories[table.category].add(table);
    }
    std::vector<std::string> lines;
    lines.push_back("summary: terminals " + std::to_string(done) + " done, " + std::to_string(failed) +
                    " failed, " + std::to_string(skipped) + " skipped");
    for (const auto& [category, summary] : categories)
        lines.push_back("summary: " + std::to_string(category) + " " + transfer::category_caption(category) + ": " + summary.text(record.purpose));
    // The summary always reaches the log file; quiet only keeps it off standard error.
    for (const std::string& line : lines) log_file_.write(line);
    if (options_.quiet) return;
    clear_progress();
    for (const std::string& line : lines) std::cerr << line << std::endl;
}

}  // namespace core
