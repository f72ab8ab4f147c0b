#include "transfer/shared/row_copy.h"
#include "transfer/setup/setup.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::setup {
namespace {

constexpr const char* kMachines = "select * from mch_item ";

}  // namespace

// Every terminal holds the whole machine table. Machines gone from the head office stay, and the terminal's
// columns beyond these three keep their values. This category writes no log line.
void send_machine_records(RunContext& context) {
    ResultSet machines = context.shared_query(kMachines);
    upsert_each(
        context, machines, "MCH_ITEM", [](const ResultSet& machine) { return machine.text("MCH_NO"); },
        [&](const ResultSet& machine) {
            return context.tables().upsert("MCH_ITEM", RowMatch::where({{"MCH_NO", machine.text("MCH_NO")}}),
                                           {
                                               {"MCH_NO", machine.text("MCH_NO")},
                                               {"MCH_IP", machine.text("MCH_IP")},
                                               {"MCH_NAME", machine.text("MCH_NAME")},
                                           });
        });
}

}  // namespace transfer::setup
