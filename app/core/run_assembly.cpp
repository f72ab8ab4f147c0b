/*
 * Builds one run driver from the settings and a RunPlan, then carries out runs on it and collects
 * how each ended. The constructor derives the run settings, points their progress at the
 * live-state slot and gives the driver an ActivityRecorder around the caller's output, so every
 * activity line and completion message reaches that output and is also kept. run() notes the
 * checked categories and options, clears the recorder and keeps the live-state file open while the
 * driver runs. It then settles the exit status and hands the facts, the record and the kept lines
 * to the history keeper.
 */
#include "app/core/run_assembly.h"


#include "app/core/run_reports.h"
#include "app/core/state_owner.h"
#include "transfer/category_table.h"
#include "transfer/forwarding_output.h"

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

namespace core {

// Passes everything through to the run's own output and keeps the activity lines and the completion message
// for the history, whichever output the run writes to.
class RunAssembly::ActivityRecorder : public transfer::ForwardingOutput {
public:
    using ForwardingOutput::ForwardingOutput;

    // Called at the start of each run, so the kept lines belong to that run alone.
    void start() { lines_.clear(); }
    std::vector<std::string> take() { return std::move(lines_); }

    void log(const std::string& line) override {
        lines_.push_back(line);
        target().log(line);
    }
    void show_completion(const std::string& text) override {
        lines_.push_back(text);
        target().show_completion(text);
    }

private:
    std::vector<std::string> lines_;
};

transfer::RunFacts run_facts(const std::string& program, const std::string& user, transfer::KeyMode key_mode,
                             bool local, int parallel, std::set<int> categories) {
    transfer::RunFacts facts;
    facts.program = program;
    // An empty user means no console account asked for the run, so the system user is named
    // instead.
    facts.user = user.empty() ? system_user() : user;
    facts.version = ZENDREL_VERSION;
    facts.host = transfer::this_host();
    facts.key_mode = key_mode;
    facts.local = local;
    facts.parallel_terminals = parallel;
    facts.categories = std::move(categories);
    return facts;
}

RunAssembly::RunAssembly(const AppSettings& settings, const ConnectionConfig& connections,
                         std::filesystem::path state_dir, RunPlan plan, transfer::Connection& head_office,
                         transfer::RunOutput& output, HistoryKeeper keep)
    : state_dir_(std::move(state_dir)),
      plan_(std::move(plan)),
      output_(output),
      keep_(std::move(keep)),
      recorder_(std::make_unique<ActivityRecorder>(output)) {
    transfer::RunSettings run = run_settings(settings, connections);
    run.parallel_terminals = plan_.parallel_terminals;
    run.purpose = plan_.purpose;
    // Zero pause: this run does not wait for the member queue to settle.
    if (!plan_.wait_for_member_queue) run.member_queue_pause_ms = 0;
    run.progress = &live_;
    // The driver writes to the recorder, not to the output directly, so no line bypasses the
    // history.
    driver_ = std::make_unique<transfer::Transfer>(head_office, run, *recorder_);
}

RunAssembly::~RunAssembly() = default;

void RunAssembly::share_head_office(transfer::HeadOfficePool& pool) { driver_->share_head_office(pool); }

void RunAssembly::keep_terminals(transfer::TerminalPool& pool) { driver_->keep_terminals(pool); }

RunOutcome RunAssembly::run(const transfer::StopRequest& stop) {
    // What the report says of the run's options, as they stand when it starts (nobody changes them meanwhile).
    std::set<int> categories;
    for (const transfer::CategoryEntry& category : transfer::category_table())
        if (output_.category_checked(category.number)) categories.insert(category.number);
    RunOutcome outcome;
    outcome.facts = run_facts(plan_.program, plan_.user, output_.key_mode(), output_.local_automatic(),
                              plan_.parallel_terminals, std::move(categories));

    recorder_->start();
    driver_->watch(stop);
    live_.open(state_dir_, plan_.program, transfer::purpose_name(plan_.purpose));
    // The live-state file is closed on both paths before the exception goes on to the caller.
    try {
        driver_->run();
    } catch (...) {
        live_.close();
        throw;
    }
    live_.close();

    outcome.exit_status = exit_status_of(*driver_, stop);
    // Asked after every run, so that the next run hears only of its own losses.
    const bool log_lines_lost = plan_.log_lines_lost && plan_.log_lines_lost();
    // Only a run that would otherwise exit 0 becomes kExitLogLost; a failing status stays.
    // Example: status 0 with lost lines gives 6, status 3 with lost lines stays 3.
    if (outcome.exit_status == 0 && log_lines_lost) outcome.exit_status = kExitLogLost;
    outcome.facts.exit_status = outcome.exit_status;
    outcome.record = driver_->record();
    outcome.head_office_lost = driver_->head_office_lost();
    // The keeper is optional; when set, it gets the facts, the record and the lines recorded
    // during this run.
    if (keep_) keep_({outcome.facts, outcome.record, recorder_->take()});
    return outcome;
}

}  // namespace core
