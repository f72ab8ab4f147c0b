/*
 * Copies head-office rows to the terminal one committed upsert at a time, counting each through
 * note_write. It can also build a row's fields by position, named after the terminal table's
 * columns.
 */
#include "transfer/shared/row_copy.h"

#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer {

void upsert_each(RunContext& context, ResultSet& rows, std::string_view table, const RowKey& key_of,
                 const RowUpsert& upsert) {
    context.progress_maximum(rows.record_count());
    // first() rewinds, so a result already read is still copied whole.
    for (rows.first(); !rows.eof(); rows.next()) {
        context.progress(rows.record_number());
        note_write(context, upsert(rows), table, key_of(rows));
    }
}

Params fields_by_position(RunContext& context, std::string_view table, const ResultSet& row, int count,
                          bool as_text) {
    std::vector<std::string> columns = context.tables().columns(table);
    Params fields;
    fields.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(i);
        // Past the terminal's columns, the head-office name is used; at() throws when count
        // exceeds the row's columns.
        std::string name = at < columns.size() ? columns[at] : row.columns().at(at).name;
        fields.emplace_back(std::move(name), as_text ? Value(row.text(i)) : row.value(i));
    }
    return fields;
}

}  // namespace transfer
