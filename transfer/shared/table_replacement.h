#pragma once

#include <functional>
#include <string_view>

#include "transfer/database/apply_result.h"
#include "transfer/database/result_set.h"
#include "transfer/run_context.h"

namespace transfer {

/// How the progress gauge treats a head-office result without rows.
enum class EmptyResultGauge {
    LeftAsItWas,  ///< an empty result leaves the gauge alone
    SetToZero,    ///< the maximum is set to the row count, 0 included
};

/// Writes the current row of the head-office result (through the context's terminal tables); a refusal is
/// reported, not raised.
using RowWriter = std::function<ApplyResult(const ResultSet& row)>;

/// Replaces a terminal table with head-office rows: `empty_sql` (the table's emptying statement), then `write`
/// for each row of `rows`, all in one terminal transaction. `rows` is read from the head office beforehand, so a
/// head office lost on the way never leaves the terminal emptied. A refused row is skipped (its statement is
/// undone, the transaction goes on; the reason goes onto the detail channel, naming `table` and the value of
/// `key_column`). When the head office has rows and the terminal refuses every one of them, the replacement is
/// rolled back and `table` gets one data-error line, its reason on the detail channel; the rows it had emptied
/// are then not counted as removed (the refusals are). Any error rolls the whole
/// replacement back: the terminal keeps its previous table, a till never
/// reads a half table, and two runs at once cannot duplicate rows (the second waits for the first).
void replace_table(RunContext& context, std::string_view table, std::string_view empty_sql, ResultSet& rows,
                   std::string_view key_column, EmptyResultGauge gauge, const RowWriter& write);

}  // namespace transfer
