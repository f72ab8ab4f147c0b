#pragma once

#include "transfer/run_output.h"

namespace transfer {

/// A run output that passes everything on to another one: the base of the outputs that stand in front of the
/// run's own (a stop-aware one for the categories, a recorder of the activity lines) and change only what they
/// are for. `target` must outlive it.
class ForwardingOutput : public RunOutput {
public:
    explicit ForwardingOutput(RunOutput& target) : target_(target) {}

    int terminal_count() const override { return target_.terminal_count(); }
    TerminalEntry terminal(int index) const override { return target_.terminal(index); }
    bool terminal_checked(int index) const override { return target_.terminal_checked(index); }
    bool category_checked(int category) const override { return target_.category_checked(category); }
    TransferMode transfer_mode() const override { return target_.transfer_mode(); }
    KeyMode key_mode() const override { return target_.key_mode(); }
    std::string terminal_database_path() const override { return target_.terminal_database_path(); }
    std::string access_code() const override { return target_.access_code(); }
    bool local_automatic() const override { return target_.local_automatic(); }
    void log(const std::string& line) override { target_.log(line); }
    void set_progress_maximum(int maximum) override { target_.set_progress_maximum(maximum); }
    void set_progress(int value) override { target_.set_progress(value); }
    void show_completion(const std::string& text) override { target_.show_completion(text); }
    void end_program() override { target_.end_program(); }
    void report_detail(const std::string& line) override { target_.report_detail(line); }
    void pause(int milliseconds) override { target_.pause(milliseconds); }
    void turn_progress(const TurnProgress& progress) override { target_.turn_progress(progress); }
    void terminal_done(const TerminalRecord& record) override { target_.terminal_done(record); }
    void category_done(int category, const RowTally& tally) override { target_.category_done(category, tally); }

protected:
    RunOutput& target() const { return target_; }

private:
    RunOutput& target_;
};

}  // namespace transfer
