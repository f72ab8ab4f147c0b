/*
 * Turns a run record into plain-text lines for people, and answers whether a verification found
 * differences or gaps. run_findings walks the terminals in record order and writes one line per
 * category for a dry run, or one per compared table for a verification. A stale-row warning
 * follows a table's line when needed. found_differences and found_gaps only read the per-table
 * differences, so a transfer or dry-run record, which has none, yields false from both.
 */
#include "transfer/run/run_findings.h"

#include "transfer/category_table.h"
#include "transfer/run/run.h"

namespace transfer {
namespace {

// " (K1, K2, ...)" after a count of keys; nothing when no key was kept.
std::string samples(int count, const std::vector<std::string>& keys) {
    // The ellipsis marks that fewer keys were kept than counted: count 5 with keys {A, B} gives "
    // (A, B, ...)", while count 2 with the same keys gives " (A, B)".
    if (keys.empty()) return {};
    std::string text = " (";
    for (size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + keys[i];
    return text + (static_cast<int>(keys.size()) < count ? ", ...)" : ")");
}

// For example, with_samples("extra", 1, {"E9"}) gives "extra 1 (E9)".
std::string with_samples(const char* what, int count, const std::vector<std::string>& keys) {
    return std::string(what) + " " + std::to_string(count) + samples(count, keys);
}

std::string terminal_prefix(const TerminalRecord& terminal) {
    return terminal.address + " [" + terminal.machine_number + "] ";
}

}  // namespace

// The every-terminal step has no category number in the table, so its caption is fixed here.
std::string step_caption(int category) {
    if (category == kAlwaysRuns) return "會員類別折扣";
    return category_caption(category);
}

std::vector<std::string> run_findings(const RunRecord& record) {
    std::vector<std::string> lines;
    for (const TerminalRecord& terminal : record.terminals) {
        std::string prefix = terminal_prefix(terminal);
        // An unfinished terminal adds nothing to a transfer's findings. A dry run or verification
        // says it was not checked and gives its reason, or "not reached" when the reason is empty.
        if (terminal.status != TerminalRecord::Status::Finished) {
            if (record.purpose != RunPurpose::Transfer)
                lines.push_back(prefix + "not checked: " + (terminal.reason.empty() ? "not reached" : terminal.reason));
            continue;
        }
        // A finished terminal in a transfer run falls through both branches and adds no line.
        if (record.purpose == RunPurpose::DryRun) {
            for (const CategoryRecord& category : terminal.categories)
                lines.push_back(prefix + std::to_string(category.category) + " " + step_caption(category.category) +
                                ": would write " + std::to_string(category.rows.sent) + " rows, remove " +
                                std::to_string(category.rows.removed) + ", consume " +
                                std::to_string(category.rows.consumed) + " queue entries");
        } else if (record.purpose == RunPurpose::Verify) {
            for (const TableDifferences& table : terminal.differences) {
                // named is kept apart from line so that the stale warning below repeats the same
                // prefix; the every-terminal step shows "-" instead of a number.
                std::string named = prefix + (table.category == kAlwaysRuns ? "-" : std::to_string(table.category)) +
                                    " " + step_caption(table.category) + " " + table.table + ": ";
                std::string line = named;
                // Order matters: an uncompared table reports only why, and an in-sync one only its
                // key count. Otherwise missing, extra and different always appear, and duplicate
                // appears only when it is nonzero.
                if (!table.compared())
                    line += "not compared: " + table.not_compared_because;
                else if (table.in_sync())
                    line += "in sync (" + std::to_string(table.rows_compared) + " keys)";
                else
                    line += with_samples("missing", table.missing, table.missing_keys) + ", " +
                            with_samples("extra", table.extra, table.extra_keys) + ", " +
                            with_samples("different", table.different, table.different_keys) +
                            (table.duplicate ? ", " + with_samples("duplicate key", table.duplicate,
                                                                   table.duplicate_keys)
                                             : "");
                lines.push_back(line);
                // The warning is its own line and is added whatever the table's line said, even
                // for an in-sync or uncompared table.
                if (table.stale > 0)
                    lines.push_back(named + "warning: " + std::to_string(table.stale) +
                                    " rows that the till still applies today are not current at the head office" +
                                    samples(table.stale, table.stale_keys));
            }
        }
    }
    return lines;
}

// An uncompared table is not a difference here; found_gaps counts it instead.
bool found_differences(const RunRecord& record) {
    for (const TerminalRecord& terminal : record.terminals)
        for (const TableDifferences& table : terminal.differences)
            if (table.compared() && !table.in_sync()) return true;
    return false;
}

// A table can be in sync and still be a gap when it has stale rows.
bool found_gaps(const RunRecord& record) {
    for (const TerminalRecord& terminal : record.terminals)
        for (const TableDifferences& table : terminal.differences)
            if (!table.compared() || table.stale > 0) return true;
    return false;
}

}  // namespace transfer
