#pragma once

#include <functional>
#include <string>

#include "transfer/database/apply_result.h"
#include "transfer/database/result_set.h"
#include "transfer/database/value.h"
#include "transfer/run_context.h"

namespace transfer {

/// Reads the head-office lines of one queued bill (its MASTERBILLID); an empty result when the bill is gone
/// or is not to be sent.
using BillLineLoader = std::function<ResultSet(RunContext& context, const Value& bill)>;
/// The terminal fields of the current line: what the cycle appends to the terminal table for it.
using BillLineFields = std::function<Params(const ResultSet& line)>;

/// A head-office change queue of bills that is worked through with 'W' marks in TRAN_CODE (PSALE_TEMP,
/// PTSALE_TEMP, GSALE_TEMP): per machine number (MCH_NO), entries name a bill (MASTERBILLID) and a STATE,
/// 'DELETE' for a deletion and anything else for a change; a NULL STATE is neither and stays queued.
///
/// The cycle marks the deletion entries, removes the terminal rows of every marked bill, drops the marked
/// deletion entries, marks the change entries, reloads every marked bill into the terminal table and drops
/// the marked change entries. Only marked entries are dropped, so what the head office queues meanwhile waits
/// for the next run; an entry left marked by a cycle that was cut off is taken again by the next one, for the
/// same machine. A run that writes nothing marks nothing either: it reads the entries the marks would take and
/// counts them as consumed.
class MarkedQueueCycle {
  public:
    /// `queue_table` and `terminal_table` are fixed names of the system, never outside input.
    MarkedQueueCycle(std::string queue_table, std::string terminal_table, BillLineLoader load_lines,
                     BillLineFields line_fields);

    /// Runs the whole cycle for the context's machine number. Each bill's removal and its appends are one
    /// terminal transaction, so a till never reads half a bill. A refused line is skipped without a log line
    /// (its reason goes onto the detail channel); every other error ends the category with the queue as it
    /// stands.
    void run(RunContext& context) const;

  private:
    std::string terminal_table_;
    BillLineLoader load_lines_;
    BillLineFields line_fields_;
    std::string mark_deletions_sql_;
    std::string marked_bills_sql_;
    std::string drop_marked_deletions_sql_;
    std::string mark_changes_sql_;
    std::string drop_marked_changes_sql_;
    std::string deletion_bills_sql_;
    std::string change_bills_sql_;
    std::string count_entries_sql_;

    void reload_bill(RunContext& context, const Value& bill) const;
};

}  // namespace transfer
