#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/console/history_writer.h"
#include "app/console/settings.h"
#include "transfer/run/run.h"
#include "transfer/run/run_report.h"

namespace cli {

/// What the report says of a run with `options` over `categories`, `program` naming who ran it.
transfer::RunFacts run_facts(const Options& options, std::set<int> categories,
                             const std::string& program = "zendrel-cli");

/// app::write_to_history, where a history that cannot be written costs a line on standard error, never the
/// run's exit status.
void keep_in_history(const std::filesystem::path& state_dir, const app::AppSettings& settings,
                     const transfer::RunFacts& facts, const transfer::RunRecord& record,
                     const std::vector<std::string>& activity);

}  // namespace cli
