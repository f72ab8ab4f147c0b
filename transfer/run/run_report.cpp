/*
 * Builds the JSON run report and the names that reports use for modes, statuses and purposes.
 * run_report puts the run-wide facts first, then the checked categories, then totals from
 * totals_json, then one entry per terminal from terminal_json, which uses category_json and, for a
 * verification, differences_json. ordered_json keeps keys in insertion order, so the statement
 * order in these builders is the order in the file. run_report_text serialises the result for
 * writing.
 */
#include "transfer/run/run_report.h"

#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "transfer/category_table.h"
#include "transfer/shared/clock.h"

namespace transfer {
namespace {

// Keys keep the order written here, so a person reading the file finds the run before its details.
using json = nlohmann::ordered_json;

// A dry run fills the same counts with what a transfer would do, so one shape serves both.
json rows_json(const RowTally& rows) {
    return {{"sent", rows.sent},       {"refused", rows.refused},   {"skipped", rows.skipped},
            {"removed", rows.removed}, {"consumed", rows.consumed}};
}

// "extra" and its samples appear only when extras_possible, and "not_compared" only for an
// uncompared table. "stale" and its samples are always written, even when they are zero or empty.
json differences_json(const TableDifferences& table) {
    json entry = {{"category", table.category}, {"table", table.table},       {"in_sync", table.in_sync()},
                  {"compared", table.rows_compared}, {"missing", table.missing}, {"different", table.different},
                  {"duplicate", table.duplicate}};
    // A table the category only adds to and updates cannot hold extra rows, so none are claimed for it.
    if (table.extras_possible) entry["extra"] = table.extra;
    entry["samples"] = {{"missing", table.missing_keys},
                        {"different", table.different_keys},
                        {"duplicate", table.duplicate_keys}};
    if (table.extras_possible) entry["samples"]["extra"] = table.extra_keys;
    if (!table.compared()) entry["not_compared"] = table.not_compared_because;
    entry["stale"] = table.stale;
    entry["samples"]["stale"] = table.stale_keys;
    return entry;
}

// "reason" is written only when it is nonempty, and "differences" only for a verification, so the
// shape of an entry depends on the run's purpose.
json terminal_json(const TerminalRecord& terminal, RunPurpose purpose) {
    json categories = json::array();
    for (const CategoryRecord& done : terminal.categories) categories.push_back(category_json(done));
    json entry = {{"index", terminal.index},
                  {"address", terminal.address},
                  {"machine_number", terminal.machine_number},
                  {"status", status_name(terminal.status)},
                  {"seconds", terminal.seconds}};
    if (!terminal.reason.empty()) entry["reason"] = terminal.reason;
    entry["categories"] = std::move(categories);
    if (purpose == RunPurpose::Verify) {
        json tables = json::array();
        for (const TableDifferences& table : terminal.differences) tables.push_back(differences_json(table));
        entry["differences"] = std::move(tables);
    }
    return entry;
}

json totals_json(const RunRecord& record) {
    // Every status starts at zero so that all four keys appear even when no terminal had that
    // status; "checked" is the number of terminals in the record.
    json terminals = {{"checked", record.terminals.size()}, {"finished", 0}, {"failed", 0}, {"interrupted", 0},
                      {"skipped", 0}};
    int categories_done = 0;
    int categories_skipped = 0;
    RowTally rows;
    for (const TerminalRecord& terminal : record.terminals) {
        // status_name returns exactly the preset keys, so this increments an existing count rather
        // than adding a key.
        terminals[status_name(terminal.status)] = terminals[status_name(terminal.status)].get<int>() + 1;
        for (const CategoryRecord& done : terminal.categories) {
            // A category counts as done when it has no skip reason; its rows are summed either
            // way.
            ++(done.skipped_because.empty() ? categories_done : categories_skipped);
            rows.sent += done.rows.sent;
            rows.refused += done.rows.refused;
            rows.skipped += done.rows.skipped;
            rows.removed += done.rows.removed;
            rows.consumed += done.rows.consumed;
        }
    }
    return {{"terminals", std::move(terminals)},
            {"categories", {{"done", categories_done}, {"skipped", categories_skipped}}},
            {"rows", rows_json(rows)}};
}

}  // namespace

// Any mode other than Full is named "changes".
const char* mode_name(TransferMode mode) { return mode == TransferMode::Full ? "full" : "changes"; }

// The switch covers every enumerator; the return after it only catches values outside the enum and
// names them "both".
const char* key_mode_name(KeyMode mode) {
    switch (mode) {
        case KeyMode::ProductNumber: return "number";
        case KeyMode::Barcode: return "barcode";
        case KeyMode::Both: return "both";
    }
    return "both";
}

// As with key_mode_name, the trailing return handles out-of-range values only.
const char* status_name(TerminalRecord::Status status) {
    switch (status) {
        case TerminalRecord::Status::Finished: return "finished";
        case TerminalRecord::Status::Failed: return "failed";
        case TerminalRecord::Status::Interrupted: return "interrupted";
        case TerminalRecord::Status::Skipped: return "skipped";
    }
    return "skipped";
}

// "rows" is written even for a skipped category, and "keys" only when some were kept.
nlohmann::ordered_json category_json(const CategoryRecord& done) {
    json category = {{"category", done.category}, {"caption", category_caption(done.category)}};
    if (done.skipped_because.empty()) {
        category["status"] = "done";
    } else {
        category["status"] = "skipped";
        category["reason"] = done.skipped_because;
    }
    category["rows"] = rows_json(done.rows);
    if (!done.keys.empty()) category["keys"] = done.keys;
    return category;
}


const char* purpose_name(RunPurpose purpose) {
    switch (purpose) {
        case RunPurpose::Transfer: return "transfer";
        case RunPurpose::DryRun: return "dry-run";
        case RunPurpose::Verify: return "verify";
    }
    return "transfer";
}

// Passing one byte less than the buffer keeps the zero-filled last byte, so a truncated name is
// still terminated; a failed call gives an empty string.
std::string this_host() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

json run_report(const RunFacts& facts, const RunRecord& record) {
    json categories = json::array();
    for (int category : facts.categories)
        categories.push_back({{"category", category}, {"caption", category_caption(category)}});
    json terminals = json::array();
    for (const TerminalRecord& terminal : record.terminals) terminals.push_back(terminal_json(terminal, record.purpose));

    json report = {{"program", facts.program},
                   {"version", facts.version},
                   {"host", facts.host},
                   {"user", facts.user},
                   {"started", iso8601_text(record.started_at)},
                   {"ended", iso8601_text(record.ended_at)},
                   {"seconds", std::chrono::duration<double>(record.ended_at - record.started_at).count()},
                   {"exit_status", facts.exit_status}};
    // "error" appears only for a run that never started, that is, one with a nonempty
    // startup_error.
    if (!facts.startup_error.empty()) report["error"] = facts.startup_error;
    report["purpose"] = purpose_name(record.purpose);
    report["mode"] = mode_name(record.mode);
    report["key_mode"] = key_mode_name(facts.key_mode);
    report["local"] = facts.local;
    report["parallel_terminals"] = facts.parallel_terminals;
    report["categories"] = std::move(categories);
    report["totals"] = totals_json(record);
    report["terminals"] = std::move(terminals);
    return report;
}

std::string run_report_text(const RunFacts& facts, const RunRecord& record) {
    // The dump indents by two spaces and leaves non-ASCII text unescaped. It replaces invalid
    // UTF-8 instead of throwing, so a bad byte from a terminal cannot stop the report from being
    // written; a newline ends the text.
    return run_report(facts, record).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace transfer
