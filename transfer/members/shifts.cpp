#include <string>

#include "transfer/members/members.h"
#include "transfer/shared/row_guard.h"

namespace transfer::members {
namespace {

constexpr const char* kAllShifts = "SELECT * FROM WRK_ITEM";

}  // namespace

void send_shifts(RunContext& context) {
    context.log_terminal("班別資料傳送中...!");
    ResultSet shifts = context.shared_query(kAllShifts);
    context.progress_maximum(shifts.record_count());
    for (; !shifts.eof(); shifts.next()) {
        context.progress(shifts.record_number());
        std::string number = shifts.text("WRK_NO");
        // START is a reserved word on Firebird terminals; the row writer quotes every catalog name it writes.
        ApplyResult result = context.terminal.upsert("LOC_WRK", "WRK_NO = :WRK_NO", {{"WRK_NO", number}},
                                                     {
                                                         {"WRK_NO", number},
                                                         {"WRK_NAME", shifts.text("WRK_NAME")},
                                                         {"WRK_ALOW", shifts.text("WRK_ALOW")},
                                                         {"START", shifts.text("START_TIME")},
                                                         {"OVE_", shifts.text("END_TIME")},
                                                         {"WORK_TIME", shifts.text("WORK_TIME")},
                                                     });
        note_write(context, result, "LOC_WRK", number);
    }
}

}  // namespace transfer::members
