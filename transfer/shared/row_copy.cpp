#include "transfer/shared/row_copy.h"

#include "transfer/shared/row_guard.h"

namespace transfer {

void upsert_each(RunContext& context, ResultSet& rows, std::string_view table, const RowKey& key_of,
                 const RowUpsert& upsert) {
    context.progress_maximum(rows.record_count());
    for (rows.first(); !rows.eof(); rows.next()) {
        context.progress(rows.record_number());
        note_write(context, upsert(rows), table, key_of(rows));
    }
}

}  // namespace transfer
