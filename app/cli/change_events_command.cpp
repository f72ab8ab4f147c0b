/*
 * Performs the install or the removal of the head office's change-queue triggers and reports the
 * outcome. On success it prints what was done to standard output and returns 0. Any exception is
 * caught and described on standard error with the database name, and the call returns status 1.
 */
#include "app/cli/change_events_command.h"

#include <iostream>

#include "transfer/database/printable.h"
#include "transfer/watch/change_events.h"

namespace cli {

int change_events_command(const std::string& what, transfer::Connection& head_office) {
    try {
        if (what == "install") {
            transfer::install_change_events(head_office);
            for (const std::string& ddl : transfer::change_event_ddl()) std::cout << ddl << ";\n";
            std::cout << "The head office posts " << transfer::kQueueChangedEvent
                      << " on every queued change now: continuous mode starts a turn as soon as it hears it.\n";
        } else {
            // Any `what` other than "install" takes this removal branch. The count removed is
            // printed against the number of known triggers, so a partial removal shows.
            int removed = transfer::remove_change_events(head_office);
            std::cout << "Removed " << removed << " of the " << transfer::change_event_triggers().size()
                      << " change-event triggers; continuous mode asks every period again.\n";
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: the change-event triggers could not be " << (what == "install" ? "installed" : "removed")
                  << " on " << transfer::printable(head_office.database()) << ": " << transfer::printable(error.what())
                  << " (the login of [Kelvra] needs the right to alter the queue tables)" << std::endl;
        return 1;
    }
}

}  // namespace cli
