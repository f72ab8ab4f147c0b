/*
 * Counts a terminal write as sent or refused and reports refusals on the detail channel. guard_row
 * catches a row's exception, and require_written turns a refusal into one. note_write counts a
 * refusal without the activity-log line.
 */
#include "transfer/shared/row_guard.h"

#include <string>

#include "transfer/database/database_error.h"

namespace transfer {

bool guard_row(RunContext& context, std::string_view key, const std::function<void()>& work) {
    std::string reason;
    try {
        work();
        ++context.tally.sent;
        context.note_written(key);
        return true;
    } catch (const std::exception& error) {
        // These errors propagate before any counter moves, so the tally is left unchanged.
        if (ends_the_turn(error)) throw;
        reason = error.what();
    }
    // The refusal is counted outside the catch, using the reason copied there.
    ++context.tally.refused;
    context.log_data_error(key);
    context.report_detail(context.readable(key) + ": " + context.terminal.codec().to_utf8(reason));
    return false;
}

void require_written(const ApplyResult& result, std::string_view what) {
    if (!result)
        throw DatabaseError("The terminal refused the " + std::string(what) + ": " + result.reason(), 0,
                            DatabaseError::Category::RefusedWrite);
}

void note_write(RunContext& context, const ApplyResult& result, std::string_view table, std::string_view key) {
    if (result) {
        ++context.tally.sent;
        context.note_written(key);
        return;
    }
    ++context.tally.refused;
    context.report_detail(std::string(table) + " row " + context.readable(key) + " refused by the terminal: " +
                          context.terminal.codec().to_utf8(result.reason()));
}

}  // namespace transfer
