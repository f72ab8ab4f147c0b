#pragma once

// Pieces every promotion transfer shares: bills of a master and a line table joined on MASTERBILLID,
// flattened into one terminal row per line, which the pair MASTERBILLID, TEMPPRODID identifies.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "transfer/database/apply_result.h"
#include "transfer/database/connection.h"
#include "transfer/database/editable_rows.h"
#include "transfer/database/result_set.h"
#include "transfer/database/value.h"
#include "transfer/run_context.h"

namespace transfer::promotions {

/// Row upsert into `table` of the terminal, keyed on the line's MASTERBILLID and TEMPPRODID (as text): the
/// first row found is edited, else a row appended; `fields` assigned in order, posted and applied. A refusal
/// is reported, every other error raised.
ApplyResult upsert_bill_line(RunContext& context, std::string_view table, const ResultSet& line,
                             const Params& fields);

/// Writes bill lines into a terminal table that the same transaction emptied first (a table replacement): a
/// line whose key this replacement has not written yet cannot be in the table, so it is appended without a
/// lookup; a key seen before is upserted and edits the row written then. The outcome is the row upsert's,
/// without a lookup that scans the whole unindexed table for every line.
class ReplacementLineWriter {
  public:
    ReplacementLineWriter(RunContext& context, std::string table);
    /// Writes the current line with `fields`; a refusal is reported, every other error raised.
    ApplyResult write(const ResultSet& line, const Params& fields);

  private:
    RunContext& context_;
    std::string table_;
    std::unordered_set<std::string> written_keys_;
};

/// Tells the terminal tables that a full transfer keeps the rows of the bill-line `table` that it does not write:
/// a verification warns of those whose dates (INI_DATE to END_DATE) cover today, since the till still applies
/// them. With `reason`, the transfer keeps the whole table (the head office has no current bill) and a
/// verification does not compare it.
void keep_unwritten_lines(RunContext& context, std::string_view table, std::string_view reason = {});
/// Why a full transfer leaves a bill-line table that it replaces as it is.
inline constexpr const char* kNoCurrentBill = "a full transfer keeps this table when the head office has no current bill";

/// Runs the write of one row whose faults cost that row alone and stay out of the activity log: a data fault
/// (a column missing on either side, a value the column cannot take) becomes a refusal, so it is skipped and
/// its reason reaches the detail channel. A lost connection is no fault of the row: it is raised again, as is a
/// write in a run that writes nothing (WriteForbidden).
ApplyResult fault_skipped(const std::function<ApplyResult()>& write);

/// Whole-number conversion: the value's text read as a decimal integer; NULL, a fraction such as 99.5 or any
/// other text that is no whole number gives `fallback`.
Value whole_number_or(const Value& value, int fallback);
/// Number conversion: the value's text read as a decimal number, written as a floating-point value; NULL or
/// text that is no number gives 0.
Value number_or_zero(const Value& value);

}  // namespace transfer::promotions
