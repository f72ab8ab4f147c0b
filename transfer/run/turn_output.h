#pragma once

#include <set>
#include <string>
#include <vector>

#include "transfer/run_output.h"

namespace transfer {

/// The options of a run as they stood when it started. Terminal turns on other threads read these, since the
/// output itself (a window) may be read on its own thread only.
struct OutputSnapshot {
    std::vector<TerminalEntry> terminals;
    std::set<int> categories;
    TransferMode mode = TransferMode::Changes;
    KeyMode key_mode = KeyMode::Both;
    std::string path;
    std::string access_code;
    bool local = false;
};

/// Takes the snapshot; call it on the output's own thread.
OutputSnapshot snapshot_of(const RunOutput& output);

/// The output of one terminal turn that runs on a worker thread: it answers from the run's snapshot and keeps
/// every log line, detail and category result in order, so that the driver can write the turn as one block of
/// the activity log when the terminal's place in the list comes. Used by one thread at a time.
class TurnOutput : public RunOutput {
public:
    explicit TurnOutput(const OutputSnapshot& snapshot) : snapshot_(snapshot) {}

    int terminal_count() const override { return static_cast<int>(snapshot_.terminals.size()); }
    TerminalEntry terminal(int index) const override { return snapshot_.terminals.at(static_cast<size_t>(index)); }
    bool terminal_checked(int) const override { return true; }
    bool category_checked(int category) const override { return snapshot_.categories.count(category) > 0; }
    TransferMode transfer_mode() const override { return snapshot_.mode; }
    KeyMode key_mode() const override { return snapshot_.key_mode; }
    std::string terminal_database_path() const override { return snapshot_.path; }
    std::string access_code() const override { return snapshot_.access_code; }
    bool local_automatic() const override { return snapshot_.local; }

    void log(const std::string& line) override { events_.push_back({Event::Line, line, 0, {}}); }
    // Several turns at once share no gauge: the gauge stays with the run's own thread.
    void set_progress_maximum(int) override {}
    void set_progress(int) override {}
    void show_completion(const std::string&) override {}
    void end_program() override {}
    void report_detail(const std::string& line) override { events_.push_back({Event::Detail, line, 0, {}}); }
    void category_done(int category, const RowTally& tally) override {
        events_.push_back({Event::CategoryDone, {}, category, tally});
    }

    /// Writes what the turn wrote, in its order, to the run's output.
    void replay(RunOutput& target) const;

private:
    struct Event {
        enum Kind { Line, Detail, CategoryDone } kind;
        std::string text;
        int category;
        RowTally tally;
    };
    const OutputSnapshot& snapshot_;
    std::vector<Event> events_;
};

}  // namespace transfer
