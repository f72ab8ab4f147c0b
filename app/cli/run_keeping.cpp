#include "app/cli/run_keeping.h"

#include <iostream>

#include "app/console/run_history.h"
#include "app/console/run_reports.h"

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

namespace cli {

transfer::RunFacts run_facts(const Options& options, std::set<int> categories, const std::string& program) {
    transfer::RunFacts facts;
    facts.program = program;
    facts.version = ZENDREL_VERSION;
    facts.host = transfer::this_host();
    facts.key_mode = options.key_mode;
    facts.local = options.local;
    facts.parallel_terminals = options.parallel;
    facts.categories = std::move(categories);
    return facts;
}

void write_to_history(const std::filesystem::path& state_dir, const app::AppSettings& settings,
                      const app::HistoryEntry& entry) {
    // Only transfers have turns: a dry run or a verification leaves every terminal as it was.
    if (entry.record.purpose == transfer::RunPurpose::Transfer)
        app::append_to_history(state_dir, entry.record, settings.history_days);
    app::append_run(state_dir, entry.facts, entry.record, entry.activity, settings.history_days);
}

void keep_in_history(const std::filesystem::path& state_dir, const app::AppSettings& settings,
                     const transfer::RunFacts& facts, const transfer::RunRecord& record,
                     const std::vector<std::string>& activity) {
    try {
        write_to_history(state_dir, settings, {facts, record, activity});
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: cannot write the run history: " << error.what() << std::endl;
    }
}

}  // namespace cli
