/*
 * Freezes a RunOutput's options into an OutputSnapshot for worker threads, and writes a
 * TurnOutput's recorded lines, details and category results to the real output in their original
 * order.
 */
#include "transfer/run/turn_output.h"

#include "transfer/category_table.h"

namespace transfer {

OutputSnapshot snapshot_of(const RunOutput& output) {
    OutputSnapshot snapshot;
    for (int i = 0; i < output.terminal_count(); ++i) snapshot.terminals.push_back(output.terminal(i));
    // Only category numbers present in the category table are probed, so gaps in the numbering are
    // never queried.
    for (const CategoryEntry& category : category_table())
        if (output.category_checked(category.number)) snapshot.categories.insert(category.number);
    snapshot.mode = output.transfer_mode();
    snapshot.key_mode = output.key_mode();
    snapshot.path = output.terminal_database_path();
    snapshot.access_code = output.access_code();
    snapshot.local = output.local_automatic();
    return snapshot;
}

// Progress, completion and end_program calls were dropped when recorded, so only the three event
// kinds reach the target, in the order the turn made them.
void TurnOutput::replay(RunOutput& target) const {
    for (const Event& event : events_) {
        switch (event.kind) {
            case Event::Line: target.log(event.text); break;
            case Event::Detail: target.report_detail(event.text); break;
            case Event::CategoryDone: target.category_done(event.category, event.tally); break;
        }
    }
}

}  // namespace transfer
