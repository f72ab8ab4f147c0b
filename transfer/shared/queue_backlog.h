#pragma once

#include <map>
#include <string>
#include <vector>

#include "transfer/database/connection.h"

namespace transfer {

/// A head-office change queue a changes-only transfer takes its work from, and the data category that consumes it.
struct ChangeQueue {
    std::string table;
    int category;
};

/// Every change queue, in the order a status shows them: PRODUCT_TEMP, MEMBER_TEMP, PSALE_TEMP, PTSALE_TEMP,
/// GSALE_TEMP.
const std::vector<ChangeQueue>& change_queues();

/// Entries waiting for one machine number, one count per queue of change_queues(), in that order.
using QueueBacklog = std::vector<int>;

/// Reads, in one head-office statement, how many entries each change queue holds for every machine number
/// that has any: the entries a run would take (a NULL STATE is neither a change nor a deletion and never
/// leaves its queue, so it is not counted). Keys are machine numbers as the database holds them (its text
/// encoding), without trailing blanks. Reads only.
std::map<std::string, QueueBacklog> read_queue_backlog(Connection& head_office);

/// The backlog of `machine_number` (database bytes; trailing blanks ignored, as the queues compare them):
/// zero for every queue when it has none.
QueueBacklog backlog_of(const std::map<std::string, QueueBacklog>& backlog,
                        const std::string& machine_number);

}  // namespace transfer
