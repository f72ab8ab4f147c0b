#pragma once

#include <string>
#include <vector>

#include "app/core/terminal_status.h"

namespace core {

/// The status as a table for people: a header line, then one line per terminal; a line above them says why
/// the run history could not be read when `history_problem` is not empty.
std::string status_table(const std::vector<TerminalStatus>& statuses, const std::string& history_problem);
/// The status as a JSON document: {"history_problem": null or why the run history could not be read,
/// "terminals": [...]}, so that a terminal without turns is "never fed" only when history_problem is null.
std::string status_json(const std::vector<TerminalStatus>& statuses, const std::string& history_problem);

}  // namespace core
