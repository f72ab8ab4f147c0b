/*
 * Copies a console's options into a ConsoleSnapshot, and replays a turn's recorded events onto a
 * console in the order they were recorded.
 */
#include "transfer/run/turn_console.h"

namespace transfer {

ConsoleSnapshot snapshot_of(const Console& console) {
    ConsoleSnapshot snapshot;
    // Categories are probed by number from 0 to kCategoryCount − 1, and only checked ones enter
    // the set.
    for (int i = 0; i < console.terminal_count(); ++i) snapshot.terminals.push_back(console.terminal(i));
    for (int k = 0; k < kCategoryCount; ++k)
        if (console.category_checked(k)) snapshot.categories.insert(k);
    snapshot.mode = console.transfer_mode();
    snapshot.key_mode = console.key_mode();
    snapshot.path = console.terminal_database_path();
    snapshot.access_code = console.access_code();
    snapshot.local = console.local_automatic();
    return snapshot;
}

// Each event goes to the matching console call. The gauge is not part of the events, so it is not
// replayed.
void TurnConsole::replay(Console& target) const {
    for (const Event& event : events_) {
        switch (event.kind) {
            case Event::Line: target.log(event.text); break;
            case Event::Detail: target.report_detail(event.text); break;
            case Event::CategoryDone: target.category_done(event.category, event.tally); break;
        }
    }
}

}  // namespace transfer
