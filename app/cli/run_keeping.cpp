/*
 * Fills in the facts a run report starts from, and writes a run's history entry in a way that
 * turns any failure to write it into a line on standard error.
 */
#include "app/cli/run_keeping.h"

#include <iostream>


#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

namespace cli {

transfer::RunFacts run_facts(const Options& options, std::set<int> categories, const std::string& program) {
    transfer::RunFacts facts;
    facts.program = program;
    // Falls back to "unknown" when the build defines no ZENDREL_VERSION.
    facts.version = ZENDREL_VERSION;
    facts.host = transfer::this_host();
    facts.key_mode = options.key_mode;
    facts.local = options.local;
    facts.parallel_terminals = options.parallel;
    // The set is taken by value, so it is moved in rather than copied a second time.
    facts.categories = std::move(categories);
    return facts;
}

void keep_in_history(const std::filesystem::path& state_dir, const app::AppSettings& settings,
                     const transfer::RunFacts& facts, const transfer::RunRecord& record,
                     const std::vector<std::string>& activity) {
    try {
        app::write_to_history(state_dir, settings.history_days, {facts, record, activity});
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: cannot write the run history: " << error.what() << std::endl;
    }
}

}  // namespace cli
