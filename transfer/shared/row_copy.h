#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "transfer/database/apply_result.h"
#include "transfer/database/result_set.h"
#include "transfer/run_context.h"

namespace transfer {

/// Upserts one head-office row into the terminal; a refusal is reported, not raised.
using RowUpsert = std::function<ApplyResult(const ResultSet& row)>;
/// The key that names a row on the detail channel (database bytes).
using RowKey = std::function<std::string(const ResultSet& row)>;

/// Copies every row of a head-office result to the terminal, one committed upsert each, with the progress gauge
/// (maximum = the row count, an empty result included). Nothing on the terminal is removed. A row the terminal
/// refuses is skipped and its reason goes onto the detail channel, naming `table` and the row's key; any other
/// error leaves, and the rows written before it stay.
void upsert_each(RunContext& context, ResultSet& rows, std::string_view table, const RowKey& key_of,
                 const RowUpsert& upsert);

/// The first `count` fields of the current row, named after the terminal table's first `count` columns: a copy by
/// position. Each value goes as read (`as_text` false: typed, NULL stays NULL) or as its text. A table the
/// terminal lacks yet (a dry run does not create it) takes the head-office names.
Params fields_by_position(RunContext& context, std::string_view table, const ResultSet& row, int count,
                          bool as_text);

}  // namespace transfer
