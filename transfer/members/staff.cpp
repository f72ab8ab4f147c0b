#include <string>

#include "transfer/members/members.h"
#include "transfer/members/secret_values.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/table_replacement.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::members {
namespace {

constexpr const char* kAllStaff = "select * from employee";
constexpr const char* kEmptyStaff = "DELETE FROM  LOC_PERS ";

// Passwords and check codes pass from table to table as the head office stores them; whatever the terminal
// says about a row (a refusal, a conversion) is cleaned of them before it reaches the detail channel.
ApplyResult write_staff_member(RunContext& context, const ResultSet& employee) {
    SecretValues secrets;
    secrets.add(employee.text("PASS_WD"));
    secrets.add(employee.text("CHK_CODE"));
    std::string number = employee.text("EMPLOYEE_ID");
    ApplyResult result = ApplyResult::written();
    secrets.run([&] {
        result =
            secrets.hidden_in(context.tables().upsert("LOC_PERS", RowMatch::where({{"LAB_NO", number}}),
                                                      {
                                                          {"LAB_NO", number},
                                                          {"CNAME", employee.text("EMPLOYEE_NAME")},
                                                          {"PASSW", employee.text("PASS_WD")},
                                                          {"CHK_CODE", employee.text("CHK_CODE")},
                                                      }));
    });
    return result;
}

}  // namespace

void send_staff(RunContext& context) {
    context.log_terminal(" 人員資料傳送中...!");
    ResultSet staff = context.shared_query(kAllStaff);
    if (context.output.transfer_mode() == TransferMode::Full) {
        // Emptied and refilled together: a till never meets an empty staff list, and a failure keeps the old
        // one.
        replace_table(context, "LOC_PERS", kEmptyStaff, staff, "EMPLOYEE_ID", EmptyResultGauge::LeftAsItWas,
                      [&](const ResultSet& employee) { return write_staff_member(context, employee); });
        return;
    }
    if (staff.record_count() == 0) return;
    context.progress_maximum(staff.record_count());
    for (; !staff.eof(); staff.next()) {
        context.progress(staff.record_number());
        note_write(context, write_staff_member(context, staff), "LOC_PERS", staff.text("EMPLOYEE_ID"));
    }
}

}  // namespace transfer::members
