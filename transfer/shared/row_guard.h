#pragma once

#include <functional>
#include <string_view>

#include "transfer/database/apply_result.h"
#include "transfer/run_context.h"

namespace transfer {

/// Runs the work of one row. A refusal or a data fault costs that row alone: "<key>Data Error...!" goes into the
/// activity log, the reason onto the detail channel, and the result is false. A lost connection is no fault of
/// the row: it is raised again and ends the terminal's turn, and so is a write in a run that writes nothing
/// (WriteForbidden). `key` is in database bytes.
bool guard_row(RunContext& context, std::string_view key, const std::function<void()>& work);

/// Turns a refused write into an error (DatabaseError, RefusedWrite, with the server's reason), for work whose
/// refusal must reach the row guard. `what` names the row for the message ("product row").
void require_written(const ApplyResult& result, std::string_view what);

/// Counts a write whose refusal is skipped without a log line, as some transfers do; the reason still goes onto
/// the detail channel, naming `table` and the row's `key` (database bytes).
void note_write(RunContext& context, const ApplyResult& result, std::string_view table, std::string_view key);

}  // namespace transfer
