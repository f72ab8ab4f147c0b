#pragma once

#include <map>
#include <set>
#include <string>

#include "transfer/database/connection.h"

namespace transfer {

/// What waits in the head office's change queues: per machine number (without trailing blanks), the data
/// categories whose queues hold entries for it.
using QueuedChanges = std::map<std::string, std::set<int>>;

/// Asks the head office, in one statement (the queue backlog's), which machine numbers have entries waiting in
/// the change queues (products, members, promotions, any-choice promotions, gifts). Entries without a STATE count
/// for nothing: no transfer ever takes them, so they would call for a turn every time.
QueuedChanges queued_changes(Connection& head_office);

}  // namespace transfer
