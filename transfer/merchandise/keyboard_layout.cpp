#include "transfer/merchandise/merchandise.h"
#include "transfer/shared/table_replacement.h"
#include "transfer/shared/terminal_tables.h"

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
// later head-office row then wins. Both head-office tables are read before the terminal is touched. This
// category writes no log line.
void send_keyboard_layout(RunContext& context) {
    ResultSet keys = context.head_office.query("select * from LOC_KEY_MAP ");
    ResultSet sub_keys = context.head_office.query("select * from LOC_KEY_MAP_SUB ");
    replace_table(context, "LOC_KEY_MAP", "DELETE from LOC_KEY_MAP ", keys, "ID_NO", EmptyResultGauge::SetToZero,
                  [&](const ResultSet& key) {
                      return context.tables().upsert("LOC_KEY_MAP", RowMatch::where({{"ID_NO", key.text("ID_NO")}}),
                                                     key_fields(key));
                  });
    replace_table(context, "LOC_KEY_MAP_SUB", "DELETE from LOC_KEY_MAP_SUB ", sub_keys, "ID_NO",
                  EmptyResultGauge::LeftAsItWas, [&](const ResultSet& key) {
                      return context.tables().upsert(
                          "LOC_KEY_MAP_SUB",
                          RowMatch::where({{"ID_NO", key.text("ID_NO")}, {"PDC_NO", key.text("PDC_NO")}}),
                          key_fields(key));
                  });
}

}  // namespace transfer::merchandise
