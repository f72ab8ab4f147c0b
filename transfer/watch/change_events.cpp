#include "transfer/watch/change_events.h"

#include "transfer/watch/queue_backlog.h"

namespace transfer {
namespace {

std::string trigger_of(const ChangeQueue& queue) { return "ZENDREL_" + queue.table + "_EV"; }

bool trigger_exists(Connection& head_office, const std::string& name) {
    ResultSet found = head_office.query(
        "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :NAME", {{"NAME", Value(name)}});
    return found.text(0) != "0";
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
    for (size_t k = 0; k < ddl.size(); ++k) {
        if (trigger_exists(head_office, names[k])) head_office.execute("DROP TRIGGER " + names[k]);
        head_office.execute(ddl[k]);
    }
}

int remove_change_events(Connection& head_office) {
    int removed = 0;
    for (const std::string& name : change_event_triggers()) {
        if (!trigger_exists(head_office, name)) continue;
        head_office.execute("DROP TRIGGER " + name);
        ++removed;
    }
    return removed;
}

bool change_events_installed(Connection& head_office) {
    for (const std::string& name : change_event_triggers()) {
        ResultSet found = head_office.query(
            "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :NAME AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0",
            {{"NAME", Value(name)}});
        if (found.text(0) == "0") return false;
    }
    return true;
}

}  // namespace transfer
