/*
 * Copies every head-office shift from WRK_ITEM into the terminal's LOC_WRK, keyed by WRK_NO.
 * upsert_each walks the result, using the first lambda as each row's label and the second to write
 * it. The start and end times land in the terminal's START and OVE_ columns.
 */
#include <string>

#include "transfer/shared/row_copy.h"
#include "transfer/members/members.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::members {
namespace {

constexpr const char* kAllShifts = "SELECT * FROM WRK_ITEM";

}  // namespace

void send_shifts(RunContext& context) {
    context.log_terminal("班別資料傳送中...!");
    // The same list serves every terminal, read once per run when terminals run side by side.
    ResultSet shifts = context.shared_query(kAllShifts);
    upsert_each(
        context, shifts, "LOC_WRK", [](const ResultSet& shift) { return shift.text("WRK_NO"); },
        [&](const ResultSet& shift) {
            std::string number = shift.text("WRK_NO");
            // START is a reserved word on Firebird terminals; the row writer quotes every catalog name it writes.
            return context.tables().upsert("LOC_WRK", RowMatch::where({{"WRK_NO", number}}),
                                           {
                                               {"WRK_NO", number},
                                               {"WRK_NAME", shift.text("WRK_NAME")},
                                               {"WRK_ALOW", shift.text("WRK_ALOW")},
                                               {"START", shift.text("START_TIME")},
                                               {"OVE_", shift.text("END_TIME")},
                                               {"WORK_TIME", shift.text("WORK_TIME")},
                                           });
        });
}

}  // namespace transfer::members
