#include "transfer/shared/table_replacement.h"

#include <string>

#include "transfer/shared/row_guard.h"

namespace transfer {

void replace_table(RunContext& context, std::string_view table, std::string_view empty_sql, ResultSet& rows,
                   std::string_view key_column, EmptyResultGauge gauge, const RowWriter& write) {
    TablesTransaction transaction(context);
    context.tables().empty(table, empty_sql);
    if (rows.record_count() > 0 || gauge == EmptyResultGauge::SetToZero) context.progress_maximum(rows.record_count());
    bool has_key = !key_column.empty() && rows.has_column(key_column);
    int written = 0;
    std::string last_reason;
    for (rows.first(); !rows.eof(); rows.next()) {
        context.progress(rows.record_number());
        ApplyResult result = write(rows);
        if (result)
            ++written;
        else
            last_reason = result.reason();
        note_write(context, result, table, has_key ? rows.text(key_column) : std::string());
    }
    if (rows.record_count() > 0 && written == 0) {
        // Every row refused means the terminal cannot take this table (a column it lacks, say), not that the
        // head office has nothing: committing would leave the tills an empty table. The transaction rolls back.
        context.log_data_error(table);
        context.report_detail(std::string(table) + ": the terminal refused all " +
                              std::to_string(rows.record_count()) + " rows, so it keeps its previous table (" +
                              context.terminal.codec().to_utf8(last_reason) + ")");
        return;
    }
    transaction.commit();
}

}  // namespace transfer
