#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/console/terminal_status.h"

namespace cli {

/// `--status`: one line (or with `--json` one JSON object) per chosen terminal of MCH_ITEM: its last finished
/// turn, a later failure with its reason, and the entries waiting for it in each change queue. Takes no run
/// lock and writes nothing; start-up errors are raised. Returns the exit status (0).
int show_status(const Options& options, const std::filesystem::path& config_dir);

/// The status as a table for people: a header line, then one line per terminal; a line above them says why
/// the run history could not be read when `history_problem` is not empty.
std::string status_table(const std::vector<app::TerminalStatus>& statuses, const std::string& history_problem);
/// The status as a JSON document: {"history_problem": null or why the run history could not be read,
/// "terminals": [...]}, so that a terminal without turns is "never fed" only when history_problem is null.
std::string status_json(const std::vector<app::TerminalStatus>& statuses, const std::string& history_problem);

}  // namespace cli
