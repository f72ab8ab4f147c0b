#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/core/terminal_status.h"

namespace core {

/// Several hosts sharing the fleet: each live host with the machine numbers it serves. With it, the table has a
/// HOST column and a list of the hosts below, the document a "host" per terminal and a "hosts" list.
using ClusterHosts = std::map<std::string, std::vector<std::string>>;

/// The status as a table for people: a header line, then one line per terminal; a line above them says why
/// the run history could not be read when `history_problem` is not empty.
std::string status_table(const std::vector<TerminalStatus>& statuses, const std::string& history_problem,
                         const ClusterHosts* hosts = nullptr);
/// The status as a JSON document: {"history_problem": null or why the run history could not be read,
/// "terminals": [...]}, so that a terminal without turns is "never fed" only when history_problem is null.
std::string status_json(const std::vector<TerminalStatus>& statuses, const std::string& history_problem,
                        const ClusterHosts* hosts = nullptr);

}  // namespace core
