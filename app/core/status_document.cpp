/*
 * Renders terminal statuses two ways: status_table as aligned plain text for a console,
 * status_json as an indented JSON document. Both take the per-terminal statuses, the history's
 * problem text (empty when the history was read) and optionally the cluster's hosts with their
 * tills; a null hosts pointer leaves out every host column and section. The backlog of each change
 * queue follows the order of transfer::change_queues() in both outputs.
 */
#include "app/core/status_document.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// "2026-12-17T14:03:07+08:00" as "2026-12-17 14:03:07": the table shows the terminal's own clock time.
std::string local_moment(const std::string& with_offset) {
    // The first 19 characters are date and time without the offset; a shorter text is kept whole.
    std::string moment = with_offset.substr(0, 19);
    std::replace(moment.begin(), moment.end(), 'T', ' ');
    return moment;
}

// "PRODUCT_TEMP" as "PRODUCT": a column heading.
std::string queue_heading(const std::string& table) { return table.substr(0, table.rfind("_TEMP")); }

nlohmann::json turn_json(const std::optional<HistoryTurn>& turn) {
    // A missing turn becomes JSON null, not an empty object.
    if (!turn) return nullptr;
    nlohmann::json json = {{"run_started", turn->run_started},
                           {"run_ended", turn->run_ended},
                           {"mode", turn->mode},
                           {"address", turn->address},
                           {"rows_sent", turn->sent},
                           {"rows_refused", turn->refused},
                           {"rows_skipped", turn->skipped},
                           {"seconds", turn->seconds},
                           {"tool_version", turn->tool_version}};
    // The key appears only when a reason was recorded.
    if (!turn->reason.empty()) json["reason"] = turn->reason;
    return json;
}

}  // namespace

std::string status_table(const std::vector<TerminalStatus>& statuses, const std::string& history_problem,
                         const ClusterHosts* hosts) {
    // Above the table, so that "never" below is not read as "never fed" when the history could not say.
    std::string text;
    if (!history_problem.empty())
        text = "RUN HISTORY UNREADABLE, turns not shown (\"never\" means unknown): " + history_problem + "\n";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading = {"MCH_NO", "ADDRESS", "LAST FINISHED", "MODE", "WAITING"};
    // With hosts, HOST becomes the third column and every later column moves one place right.
    if (hosts) heading.insert(heading.begin() + 2, "HOST");
    for (const transfer::ChangeQueue& queue : transfer::change_queues()) heading.push_back(queue_heading(queue.table));
    heading.push_back("LAST FAILURE");
    rows.push_back(heading);
    for (const TerminalStatus& status : statuses) {
        const auto& finished = status.history.last_finished;
        const auto& failure = status.history.last_failure;
        // A terminal with an empty machine number shows "-".
        std::vector<std::string> row = {status.machine_number.text().empty() ? "-" : status.machine_number.text(),
                                        status.address,
                                        finished ? local_moment(finished->run_ended) : "never",
                                        finished ? finished->mode : "-", std::to_string(status.waiting())};
        if (hosts) row.insert(row.begin() + 2, status.host.empty() ? "-" : status.host);
        for (const transfer::ChangeQueue& queue : transfer::change_queues())
            row.push_back(std::to_string(status.backlog.in(queue.table)));
        row.push_back(failure ? local_moment(failure->run_ended) + " " + failure->reason : "-");
        rows.push_back(std::move(row));
    }
    // Columns as wide as their widest text; counts right-aligned; the failure's reason runs to the line's
    // end.
    const size_t first_count = hosts ? 5 : 4, last_count = heading.size() - 2;
    std::vector<size_t> widths(heading.size(), 0);
    // Every row has as many cells as the heading, so one width per heading column covers them all.
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            std::string padding(widths[i] - row[i].size(), ' ');
            if (i >= first_count && i <= last_count)
                line += padding + row[i];
            else if (i + 1 < row.size())
                line += row[i] + padding;
            else
                line += row[i];
        }
        text += line + "\n";
    }
    if (hosts) {
        text += "\nHOSTS\n";
        // A map with no hosts still gets its heading and a line saying none is live.
        if (hosts->empty()) text += "none live\n";
        for (const auto& [host, tills] : *hosts) {
            // "1 till", but "0 tills" and "2 tills".
            text += host + "  " + std::to_string(tills.size()) + (tills.size() == 1 ? " till" : " tills");
            for (const std::string& till : tills) text += " " + till;
            text += "\n";
        }
    }
    return text;
}

std::string status_json(const std::vector<TerminalStatus>& statuses, const std::string& history_problem,
                        const ClusterHosts* hosts) {
    nlohmann::json terminals = nlohmann::json::array();
    for (const TerminalStatus& status : statuses) {
        nlohmann::json backlog = nlohmann::json::object();
        for (const transfer::ChangeQueue& queue : transfer::change_queues())
            backlog[queue.table] = status.backlog.in(queue.table);
        terminals.push_back({{"machine_number", status.machine_number.text()},
                             {"address", status.address},
                             {"last_finished", turn_json(status.history.last_finished)},
                             {"last_failure", turn_json(status.history.last_failure)},
                             {"waiting", status.waiting()},
                             {"backlog", backlog}});
        // The key is there only when hosts are given; a terminal with no host gets null.
        if (hosts) terminals.back()["host"] = status.host.empty() ? nlohmann::json(nullptr) : nlohmann::json(status.host);
    }
    nlohmann::json problem = history_problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(history_problem);
    nlohmann::json document = {{"history_problem", problem}, {"terminals", terminals}};
    if (hosts) {
        nlohmann::json listed = nlohmann::json::array();
        for (const auto& [host, tills] : *hosts) listed.push_back({{"name", host}, {"tills", tills}});
        document["hosts"] = listed;
    }
    // Indent 2, non-ASCII text kept as UTF-8 rather than escaped, and invalid UTF-8 replaced by
    // U+FFFD instead of throwing.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace core
