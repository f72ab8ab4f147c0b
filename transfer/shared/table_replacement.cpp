#include "transfer/shared/table_replacement.h"

#include "transfer/shared/row_guard.h"

namespace transfer {

void replace_table(RunContext& context, std::string_view table, std::string_view empty_sql, ResultSet& rows,
                   std::string_view key_column, EmptyResultGauge gauge, const RowWriter& write) {
    Transaction transaction(context.terminal);
    context.terminal.execute(empty_sql);
    if (rows.record_count() > 0 || gauge == EmptyResultGauge::SetToZero) context.progress_maximum(rows.record_count());
    bool has_key = !key_column.empty() && rows.has_column(key_column);
    for (rows.first(); !rows.eof(); rows.next()) {
        context.progress(rows.record_number());
        note_write(context, write(rows), table, has_key ? rows.text(key_column) : std::string());
    }
    transaction.commit();
}

}  // namespace transfer
