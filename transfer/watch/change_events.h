#pragma once

#include <string>
#include <vector>

#include "transfer/database/connection.h"

namespace transfer {

/// The event the head office posts when a change is queued for a terminal, once its triggers are installed.
inline constexpr const char* kQueueChangedEvent = "ZENDREL_QUEUE_CHANGED";

/// The DDL that `install_change_events` runs on the head office: per change queue a trigger that posts
/// kQueueChangedEvent when an entry with a STATE is inserted or updated (entries without one are never taken).
/// The table names are the category table's own; nothing of them comes from outside.
std::vector<std::string> change_event_ddl();
/// The names of those triggers, one per change queue.
std::vector<std::string> change_event_triggers();

/// Creates the triggers (replacing any of the same names); nothing else on the head office changes.
void install_change_events(Connection& head_office);
/// Drops those of the triggers that exist; returns how many.
int remove_change_events(Connection& head_office);
/// True when every trigger is there and active: continuous mode may then wait for the event.
bool change_events_installed(Connection& head_office);

}  // namespace transfer
