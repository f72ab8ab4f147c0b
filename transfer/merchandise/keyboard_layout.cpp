#include "transfer/merchandise/merchandise.h"

namespace transfer::merchandise {
namespace {

// Every value goes as text; a NULL arrives as the empty text.
Params key_fields(const ResultSet& row) {
    return {
        {"ID_NO", row.text("ID_NO")},
        {"PDC_NO", row.text("PDC_NO")},
        {"PDC_NAME", row.text("PDC_NAME")},
        {"MEMO", row.text("MEMO")},
    };
}

}  // namespace

// Both tables are emptied first, so an upsert finds a row only when the head office holds a key twice: the
// later head-office row then wins. This category writes no log line.
void send_keyboard_layout(RunContext& context) {
    context.terminal.execute("DELETE from LOC_KEY_MAP ");
    ResultSet keys = context.head_office.query("select * from LOC_KEY_MAP ");
    context.progress_maximum(keys.record_count());
    for (; !keys.eof(); keys.next()) {
        context.progress(keys.record_number());
        context.terminal.upsert("LOC_KEY_MAP", "ID_NO = :ID_NO", {{"ID_NO", keys.text("ID_NO")}}, key_fields(keys));
    }

    context.terminal.execute("DELETE from LOC_KEY_MAP_SUB ");
    ResultSet sub_keys = context.head_office.query("select * from LOC_KEY_MAP_SUB ");
    if (sub_keys.record_count() == 0) return;
    context.progress_maximum(sub_keys.record_count());
    for (; !sub_keys.eof(); sub_keys.next()) {
        context.progress(sub_keys.record_number());
        context.terminal.upsert("LOC_KEY_MAP_SUB", "ID_NO = :ID_NO AND PDC_NO = :PDC_NO",
                                {{"ID_NO", sub_keys.text("ID_NO")}, {"PDC_NO", sub_keys.text("PDC_NO")}},
                                key_fields(sub_keys));
    }
}

}  // namespace transfer::merchandise
