/*
 * Builds, installs, drops and checks the head-office triggers that post kQueueChangedEvent when a
 * change queue receives or updates an entry with a STATE. Trigger names and DDL are both derived
 * from change_queues() in the same order, so the k-th name belongs to the k-th statement. Install,
 * remove and the check each read the catalog once through our_triggers and compare it against
 * those names.
 */
#include "transfer/watch/change_events.h"

#include <map>

#include "transfer/watch/queue_backlog.h"

namespace transfer {
namespace {

// The catalog query in our_triggers selects on this same prefix, so changing the prefix here means
// changing it there too.
std::string trigger_of(const ChangeQueue& queue) { return "ZENDREL_" + queue.table + "_EV"; }

// The triggers of ours the head office has, each with whether it is active: one catalog read.
std::map<std::string, bool> our_triggers(Connection& head_office) {
    std::map<std::string, bool> found;
    ResultSet rows = head_office.query(
        "SELECT TRIM(RDB$TRIGGER_NAME), COALESCE(RDB$TRIGGER_INACTIVE, 0) FROM RDB$TRIGGERS "
        "WHERE RDB$TRIGGER_NAME STARTING WITH 'ZENDREL_'");
    // TRIM removes the catalog column's blank padding so keys compare equal to trigger_of names; a
    // NULL inactive flag becomes 0, so only an inactive flag of 0 marks a trigger active.
    for (; !rows.eof(); rows.next()) found[rows.text(0)] = rows.text(1) == "0";
    return found;
}

}  // namespace

std::vector<std::string> change_event_triggers() {
    std::vector<std::string> names;
    for (const ChangeQueue& queue : change_queues()) names.push_back(trigger_of(queue));
    return names;
}

std::vector<std::string> change_event_ddl() {
    std::vector<std::string> ddl;
    for (const ChangeQueue& queue : change_queues())
        ddl.push_back("CREATE TRIGGER " + trigger_of(queue) + " FOR " + queue.table +
                      " ACTIVE AFTER INSERT OR UPDATE POSITION 32000 AS BEGIN IF (NEW.STATE IS NOT NULL) THEN "
                      "POST_EVENT '" + kQueueChangedEvent + "'; END");
    return ddl;
}

void install_change_events(Connection& head_office) {
    const std::vector<std::string> ddl = change_event_ddl();
    const std::vector<std::string> names = change_event_triggers();
    const std::map<std::string, bool> present = our_triggers(head_office);
    for (size_t k = 0; k < ddl.size(); ++k) {
        // Dropping an existing trigger first lets install run again over an earlier install,
        // including one left inactive; the name and DDL lists must share their order for names[k]
        // to match ddl[k].
        if (present.count(names[k])) head_office.execute("DROP TRIGGER " + names[k]);
        head_office.execute(ddl[k]);
    }
}

int remove_change_events(Connection& head_office) {
    int removed = 0;
    const std::map<std::string, bool> present = our_triggers(head_office);
    for (const std::string& name : change_event_triggers()) {
        // Triggers absent from the catalog are skipped, so the count reports only real drops, e.g.
        // 3 when two of five queues had none.
        if (!present.count(name)) continue;
        head_office.execute("DROP TRIGGER " + name);
        ++removed;
    }
    return removed;
}

bool change_events_installed(Connection& head_office) {
    const std::map<std::string, bool> present = our_triggers(head_office);
    for (const std::string& name : change_event_triggers()) {
        auto found = present.find(name);
        // One missing or inactive trigger makes the answer false; an empty queue list gives true.
        if (found == present.end() || !found->second) return false;
    }
    return true;
}

}  // namespace transfer
